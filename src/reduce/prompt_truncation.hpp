#pragma once
// Whether the engine seems to cut the prompts it is sent: the prompt token
// counts it reports, against the size the prompts should have.
#include <optional>
#include <span>
#include <string>

#include "records/request_sample.hpp"
#include "suite/v2/suite.hpp"

namespace reduce {

// What the prompts sent should count: the profile's size, or less when the
// corpus's prompts are shorter (about four bytes of text per token).
// `mean_prompt_bytes` 0 stands for no prompts at all.
double expected_prompt_tokens(suite::v2::LoadProfile profile, double mean_prompt_bytes);

// Below this share of the expected size the engine is likely cutting prompts;
// tokenizers differ by far less.
inline constexpr double truncation_share = 0.6;

// `[bench] ...` (no newline) when the samples' reported prompt tokens
// average under the share of `expected_tokens`; nothing when they do not or
// when no sample reported any. An engine that reports no usage per request
// (llama.cpp's stream) may still count prompt tokens on its page:
// `engine_counted`, that counter's change over the point, is then spread
// over the requests the engine prefilled (those that got a first token).
std::optional<std::string> prompt_truncation_line(
    std::span<const records::RequestSample> samples, double expected_tokens,
    std::optional<double> engine_counted = std::nullopt);

}  // namespace reduce
