/*
 * Pins the session tags and sampled output lengths to literal values, so a change in the mixing or
 * the sampling shows up as a failed comparison. The tag tests run index and seed through the
 * mixing and compare the text. The length tests fix the first draws per profile, then check the
 * bounds over 1000 draws and that the count only cuts the sequence short.
 */
#include "suite/v2/rng.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace suite::v2::rng {
namespace {

struct TagCase {
  std::uint32_t index;
  std::uint32_t seed;
  const char* tag;
};

TEST(SessionTag, KnownTags) {
  // With index 0 and seed 0 the tag 17wdrqp is 0x9E3779B1 in base 36; 1z141z3 is 4294967295, which
  // needs seven digits.
  const std::vector<TagCase> cases = {
      {0, suite_seed, "184arpy"},
      {1, suite_seed, "h0w7wl"},
      {2, suite_seed, "1ox9z04"},
      {999, suite_seed, "2n591r"},
      {0, 0, "17wdrqp"},
      {1, 0, "grnhia"},
      // Mixed value equal to the seed: zero is written as one digit.
      {0, 0x9E3779B1u, "0"},
      // All bits set: the longest tag.
      {0, ~0x9E3779B1u, "1z141z3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_tag(c.index, c.seed), c.tag) << "index " << c.index << " seed " << c.seed;
  }
}

TEST(SessionTag, IndexMixingWraps) {
  // index + 1 wraps to 0 for the largest index.
  EXPECT_EQ(mix_index(0xFFFFFFFFu, 7), 7u);
  // The wrapped index contributes nothing and neither does a zero seed, so the tag is a single
  // digit.
  EXPECT_EQ(session_tag(0xFFFFFFFFu, 0), "0");
}

struct LensCase {
  LoadProfile profile;
  std::vector<std::uint32_t> first_five;
};

// DecodeHeavy runs at about four times Balanced (860 against 215) and Vision at about half. 1017
// is not 4 * 254, which fits a scale applied before rounding to whole tokens.
TEST(SampleOutputLens, FirstFivePerProfile) {
  const std::vector<LensCase> cases = {
      {LoadProfile::Balanced, {215, 85, 254, 355, 194}},
      {LoadProfile::PrefillHeavy, {16, 16, 16, 16, 16}},
      {LoadProfile::DecodeHeavy, {860, 340, 1017, 1420, 777}},
      {LoadProfile::ContextMax, {16, 16, 16, 16, 16}},
      {LoadProfile::Vision, {107, 42, 127, 177, 97}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sample_output_lens(c.profile, suite_seed, 5), c.first_five) << to_string(c.profile);
  }
}

TEST(SampleOutputLens, BoundsHoldOverTheWholeCorpus) {
  const std::vector<std::pair<LoadProfile, std::uint32_t>> caps = {
      {LoadProfile::Balanced, 1024},    {LoadProfile::PrefillHeavy, 16},
      {LoadProfile::DecodeHeavy, 1856}, {LoadProfile::ContextMax, 16},
      {LoadProfile::Vision, 512},
  };
  for (const auto& [profile, cap] : caps) {
    const auto lens = sample_output_lens(profile, suite_seed, 1000);
    // Stops here on an empty result, since the element searches below dereference what they find.
    ASSERT_EQ(lens.size(), 1000u);
    EXPECT_GE(*std::min_element(lens.begin(), lens.end()), min_output_tokens) << to_string(profile);
    EXPECT_LE(*std::max_element(lens.begin(), lens.end()), cap) << to_string(profile);
  }
  // The decode-heavy cap is reached within 1000 samples, so the cap is really applied.
  const auto decode = sample_output_lens(LoadProfile::DecodeHeavy, suite_seed, 1000);
  EXPECT_NE(std::find(decode.begin(), decode.end(), 1856u), decode.end());
}

TEST(SampleOutputLens, CountOnlyTruncatesTheSequence) {
  EXPECT_TRUE(sample_output_lens(LoadProfile::Balanced, suite_seed, 0).empty());
  const auto ten = sample_output_lens(LoadProfile::Balanced, suite_seed, 10);
  const auto thousand = sample_output_lens(LoadProfile::Balanced, suite_seed, 1000);
  EXPECT_TRUE(std::equal(ten.begin(), ten.end(), thousand.begin()));
  // A neighbouring seed must give other lengths, which catches a seed that is ignored.
  EXPECT_NE(sample_output_lens(LoadProfile::Balanced, suite_seed + 1, 10), ten);
}

}  // namespace
}  // namespace suite::v2::rng
