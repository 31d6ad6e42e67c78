/*
 * Checks how prompt cache figures are drawn from request samples: token totals, the cached share,
 * and the time to first token split between first and later turns. turn() builds the samples,
 * prefix_figures() reduces them, and add_prefix_summary() writes the result into a JSON object
 * with null for what is unknown.
 */
#include "reduce/prefix_figures.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "jsonval/json_text.hpp"

namespace reduce {
namespace {

records::RequestSample turn(std::uint16_t t, double ttft, std::optional<std::uint32_t> prompt,
                            std::optional<std::uint32_t> cached, bool completed = true) {
  records::RequestSample s;
  s.turn = t;
  s.ttft_ms = ttft;
  s.prompt_tokens = prompt;
  s.cached_prompt_tokens = cached;
  s.completed = completed;
  return s;
}

TEST(PrefixFigures, SharesAndTurnsComeFromTheCompletedRequests) {
  const std::vector<records::RequestSample> samples = {
      turn(0, 100, 1000, 0), turn(1, 20, 2000, 1500), turn(2, 30, 3000, 2900),
      // Says nothing of its cache: counted in the prompt tokens, not in the share.
      turn(1, 40, 1000, std::nullopt), turn(0, 900, 5000, 5000, false),  // failed: left out
  };
  const auto f = prefix_figures(samples, true);
  // 1000 + 2000 + 3000 + 1000 from the completed requests.
  EXPECT_EQ(f.prompt_tokens, 7000u);
  EXPECT_EQ(f.cached_prompt_tokens, 4400u);
  ASSERT_TRUE(f.cached_share);
  // The divisor is 6000, not 7000: the 1000 tokens of the request that is silent about its cache
  // would otherwise count as misses.
  EXPECT_DOUBLE_EQ(*f.cached_share, 4400.0 / 6000.0);
  EXPECT_EQ(f.ttft_first_p50_ms, 100);
  // Median of 20, 30 and 40; the silent request still counts for timing.
  EXPECT_EQ(f.ttft_later_p50_ms, 30);

  // With false there is no split by turn, although the samples carry turn numbers.
  const auto trace = prefix_figures(samples, false);
  EXPECT_FALSE(trace.ttft_first_p50_ms);
  EXPECT_FALSE(trace.ttft_later_p99_ms);

  // An engine that never reports its cache gives no share, not a share of 0.
  const auto silent = prefix_figures(std::vector{turn(0, 1, 10, std::nullopt)}, true);
  EXPECT_FALSE(silent.cached_prompt_tokens);
  EXPECT_FALSE(silent.cached_share);
  boost::json::object summary;
  add_prefix_summary(summary, silent);
  EXPECT_EQ(jsonval::to_compact(summary),
            R"({"cached_prompt_share":null,"cached_prompt_tokens":null,)"
            R"("ttft_first_turn_p50_ms":1.0,"ttft_first_turn_p99_ms":1.0,)"
            R"("ttft_later_turns_p50_ms":null,"ttft_later_turns_p99_ms":null})");
}

}  // namespace
}  // namespace reduce
