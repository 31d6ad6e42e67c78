/*
 * Compares the JSON figures for engine points, failures and caveats with their exact compact text.
 * text() serializes a figure, so key order, number format and the choice between null and 0 are
 * all part of what is checked. The sample builders supply completed, resent and failed requests
 * for the failure account.
 */
#include "reduce/figures_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsonval/json_text.hpp"

namespace reduce {
namespace {

using records::FailureStage;
using records::RequestSample;

std::string text(const boost::json::object& figure) {
  return jsonval::to_compact(boost::json::value(figure));
}

TEST(FiguresJson, AnEnginePointKeepsUnknownFiguresNullAndSharesAsFractions) {
  engine_view::PointView view;
  // The maximum comes first, then the mean: they end up as running_max 24.0 and running_mean 23.5.
  view.running = engine_view::GaugeStats{24, 23.5};
  view.kv_peak = 0.97;
  view.preemptions = 0;  // known to be none: a 0, not a null
  view.skipped = 2;
  // Fields left unset, such as the waiting gauge and the token counters, must appear as null
  // rather than vanish, so a reader finds the same keys at each point.
  EXPECT_EQ(text(engine_point_figure(32, view, 20480)),
            R"({"concurrency":32,"counter_reset":false,"generated_tokens":null,)"
            R"("harness_tokens":20480,"kind":"engine_point","kv_peak":0.97,"preemptions":0.0,)"
            R"("prefix_hit_rate":null,"prompt_tokens":null,"running_max":24.0,)"
            R"("running_mean":23.5,"skipped_reads":2,"waiting_max":null,"waiting_mean":null})");
}

RequestSample completed(std::uint8_t resent = 0) {
  RequestSample s;
  s.completed = true;
  s.resent = resent;
  return s;
}

// The status is assigned even when it is nullopt, which the figure writes as null; a connect
// failure has no HTTP status.
RequestSample failed(FailureStage stage, std::string_view words,
                     std::optional<std::uint16_t> status = std::nullopt) {
  RequestSample s;
  s.failure = records::failure_saying(stage, words);
  s.failure->status = status;
  return s;
}

TEST(FiguresJson, AFailureAccountGroupsMostFrequentFirstWithMachineKeys) {
  struct Case {
    const char* name;
    std::vector<RequestSample> samples;
    std::optional<std::string> figure;
  };
  // The number in the words makes each of the twelve failures a kind of its own, so the limit on
  // groups comes into play.
  std::vector<RequestSample> many_kinds{completed()};
  for (int i = 0; i < 12; ++i)
    many_kinds.push_back(failed(FailureStage::connect, "refused " + std::to_string(i)));
  // The two equal HTTP failures lead although the connect failure came first. "resent" adds up the
  // resends, not the requests: one request resent twice gives 2. A resend alone is enough for an
  // account, with an empty list of groups.
  const Case cases[] = {
      {"every request completed on its first send", {completed(), completed()}, std::nullopt},
      {"failures by stage and words, with the resent ones",
       {completed(1), failed(FailureStage::connect, "Connection refused"),
        failed(FailureStage::http_status, "overloaded", 500),
        failed(FailureStage::http_status, "overloaded", 500)},
       R"({"concurrency":8,"failed":3,"groups":[)"
       R"({"count":2,"message":"overloaded","stage":"http_status","status":500},)"
       R"({"count":1,"message":"Connection refused","stage":"connect","status":null}],)"
       R"("kind":"failures","requests":4,"resent":1})"},
      {"only resent: an account with no groups",
       {completed(2), completed()},
       R"({"concurrency":8,"failed":0,"groups":[],"kind":"failures","requests":2,"resent":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto figure = failures_figure(8, c.samples);
    // Must stop the test on a mismatch: the next step dereferences c.figure whenever a figure
    // exists.
    ASSERT_EQ(figure.has_value(), c.figure.has_value());
    if (figure) {
      EXPECT_EQ(text(*figure), *c.figure);
    }
  }
  // A point failing in many ways keeps its file small: the first kinds only.
  auto figure = failures_figure(8, many_kinds);
  ASSERT_TRUE(figure);
  // Only the list is cut short; the total still counts all twelve failures.
  EXPECT_EQ(figure->at("groups").as_array().size(), figure_failure_groups);
  EXPECT_EQ(figure->at("failed").to_number<int>(), 12);
}

TEST(FiguresJson, ACaveatNamesItselfAndItsPointOrNone) {
  EXPECT_EQ(text(caveat_figure(Caveat::prompts_truncated, 16)),
            R"({"caveat":"prompts_truncated","concurrency":16,"kind":"caveat"})");
  // A caveat about no particular point keeps the concurrency key, as null.
  EXPECT_EQ(text(caveat_figure(Caveat::engine_page_unread, std::nullopt)),
            R"({"caveat":"engine_page_unread","concurrency":null,"kind":"caveat"})");
}

}  // namespace
}  // namespace reduce
