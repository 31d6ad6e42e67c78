/*
 * Checks the concurrency ladder and the order its points are run in, the text forms of profiles
 * and objectives, and the JSON document of constants. The ladder tests compare whole sequences,
 * including the smallest and largest limits. The document test parses the text and writes it
 * again, then looks for exact fragments of it.
 */
#include "suite/v2/suite.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "jsonval/json_text.hpp"

namespace {

using suite::v2::ladder_concurrencies;
using suite::v2::progressive_order;
using V = std::vector<std::uint32_t>;

// The rungs are the powers of two below the limit, then the limit itself: 10 gives 1, 2, 4, 8, 10,
// while 8 is not listed twice. A limit of 0 counts as 1.
TEST(Ladder, Concurrencies) {
  const std::pair<std::uint32_t, V> cases[] = {
      {0, {1}},
      {1, {1}},
      {2, {1, 2}},
      {3, {1, 2, 3}},
      {4, {1, 2, 4}},
      {8, {1, 2, 4, 8}},
      {10, {1, 2, 4, 8, 10}},
      {100, {1, 2, 4, 8, 16, 32, 64, 100}},
  };
  for (const auto& [max_parallel, ladder] : cases)
    EXPECT_EQ(ladder_concurrencies(max_parallel), ladder) << max_parallel;
}

// The 33 rungs are 2^0 to 2^31 and the limit. Doubling 2147483648 in 32 bits would give 0, which
// never passes the limit.
TEST(Ladder, TopOfTheRangeDoesNotOverflow) {
  auto ladder = ladder_concurrencies(4294967295u);
  ASSERT_EQ(ladder.size(), 33u);
  EXPECT_EQ(ladder[31], 2147483648u);
  EXPECT_EQ(ladder[32], 4294967295u);
}

// Both ends of the ladder come first, then the rungs between them in rising order.
TEST(Ladder, ProgressiveOrder) {
  const std::pair<std::uint32_t, V> cases[] = {
      {0, {1}}, {1, {1}}, {2, {1, 2}}, {8, {1, 8, 2, 4}}, {10, {1, 10, 2, 4, 8}}};
  for (const auto& [max_parallel, order] : cases)
    EXPECT_EQ(progressive_order(max_parallel), order) << max_parallel;
}

TEST(Profiles, TextFormsRoundTripAndCapsAreFixed) {
  for (auto p : suite::v2::all_profiles)
    EXPECT_EQ(suite::v2::parse_profile(suite::v2::to_string(p)), p);
  for (auto o : suite::v2::all_objectives)
    EXPECT_EQ(suite::v2::parse_objective(suite::v2::to_string(o)), o);
  // Parsing is case-sensitive, so a capitalised name is refused.
  EXPECT_EQ(suite::v2::parse_profile("Balanced"), std::nullopt);
  EXPECT_EQ(suite::v2::parse_objective("Serving"), std::nullopt);
  EXPECT_EQ(suite::v2::image_spec_debug(suite::v2::image_spec(suite::v2::LoadProfile::Vision)),
            "Some(ImageSpec { count: 1, width: 336, height: 336 })");
  EXPECT_EQ(suite::v2::image_spec_debug(suite::v2::image_spec(suite::v2::LoadProfile::Balanced)),
            "None");
}

TEST(Constants, DocumentReparsesToTheSameText) {
  const std::string doc = suite::v2::constants_json();
  auto parsed = boost::json::parse(doc);
  EXPECT_EQ(jsonval::to_indented(parsed), doc);

  const auto& o = parsed.as_object();
  EXPECT_EQ(o.size(), 24u);
  EXPECT_EQ(o.at("disqualification_caps").as_object().size(), 5u);
  const auto& primary = o.at("objective_primary").as_object();
  EXPECT_EQ(primary.size(), 5u);
  for (const auto& kv : primary)
    EXPECT_EQ(kv.value().at("per_watt").as_bool(), kv.key() == "efficiency") << kv.key();
  EXPECT_NE(doc.find("\"ladder_point_target_seconds\": 75.0,"), std::string::npos);
  EXPECT_NE(doc.find("\"suite_seed\": 20260711\n}"), std::string::npos);
  EXPECT_NE(doc.find("  \"slo\": {\n    \"good_fraction\": 0.99,\n    \"itl_ms\": 50.0,\n"),
            std::string::npos);
}

}  // namespace
