#include "reduce/prompt_truncation.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace reduce {
namespace {

using records::RequestSample;

TEST(PromptTruncation, WarnsBelowSixtyPercentOfWhatThePromptsHold) {
  auto reporting = [](std::vector<std::uint32_t> counts) {
    std::vector<RequestSample> samples(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) samples[i].prompt_tokens = counts[i];
    samples.emplace_back();  // a request whose usage never came
    return samples;
  };
  EXPECT_EQ(prompt_truncation_line(reporting({3721, 3721}), 8192),
            "[bench] the engine may be truncating prompts: it reported 3721 prompt tokens per "
            "request on average, the prompts sent hold about 8192 tokens");
  EXPECT_EQ(prompt_truncation_line(reporting({4916, 4916}), 8192), std::nullopt);
  EXPECT_EQ(prompt_truncation_line(reporting({}), 8192), std::nullopt);

  // No usage per request: the engine's counter over the point, spread over
  // the requests that got a first token (the one that did not was never
  // prefilled).
  std::vector<RequestSample> unreported(3);
  unreported[0].ttft_ms = 10.0;
  unreported[1].ttft_ms = 12.0;
  EXPECT_EQ(prompt_truncation_line(unreported, 8192, 2 * 3721.0),
            "[bench] the engine may be truncating prompts: it reported 3721 prompt tokens per "
            "request on average, the prompts sent hold about 8192 tokens");
  EXPECT_EQ(prompt_truncation_line(unreported, 8192, 2 * 8000.0), std::nullopt);
  EXPECT_EQ(prompt_truncation_line(unreported, 8192), std::nullopt);
  // Reports per request win over the counter, which other clients may move.
  EXPECT_EQ(prompt_truncation_line(reporting({8000}), 8192, 100.0), std::nullopt);

  using suite::v2::LoadProfile;
  EXPECT_EQ(expected_prompt_tokens(LoadProfile::ContextMax, 40000.0), 8192.0);
  // A corpus of short prompts sets a lower expectation than the profile's.
  EXPECT_EQ(expected_prompt_tokens(LoadProfile::Balanced, 60.0), 15.0);
  EXPECT_EQ(expected_prompt_tokens(LoadProfile::Balanced, 0.0), 256.0);
}

}  // namespace
}  // namespace reduce
