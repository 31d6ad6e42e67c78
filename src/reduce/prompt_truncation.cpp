/*
 * Estimates how many tokens the sent prompts should hold and compares that with what the engine
 * reported, returning a warning line when the average falls too low.
 */
#include "reduce/prompt_truncation.hpp"

#include <algorithm>
#include <cmath>

namespace reduce {

double expected_prompt_tokens(suite::v2::LoadProfile profile, double mean_prompt_bytes) {
  const double nominal = suite::v2::policy(profile).nominal_prompt_tokens;
  // Also catches NaN. Otherwise 2000 bytes make 500 tokens, capped at the nominal size.
  if (!(mean_prompt_bytes > 0)) return nominal;
  constexpr double bytes_per_token = 4.0;
  return std::min(nominal, mean_prompt_bytes / bytes_per_token);
}

std::optional<std::string> prompt_truncation_line(std::span<const records::RequestSample> samples,
                                                  double expected_tokens,
                                                  std::optional<double> engine_counted) {
  double sum = 0;
  std::size_t n = 0;
  for (const auto& s : samples) {
    if (!s.prompt_tokens) continue;
    sum += *s.prompt_tokens;
    ++n;
  }
  // The engine's counter is a fallback, used only when no sample reported a count.
  if (n == 0 && engine_counted && *engine_counted > 0) {
    sum = *engine_counted;
    n = static_cast<std::size_t>(std::ranges::count_if(
        samples, [](const records::RequestSample& s) { return s.ttft_ms.has_value(); }));
  }
  if (n == 0 || !(expected_tokens > 0)) return std::nullopt;
  const double mean = sum / static_cast<double>(n);
  // With 1000 tokens expected the limit is 600: an average of 450 gives the line, 700 does not.
  if (mean >= truncation_share * expected_tokens) return std::nullopt;
  return "[bench] the engine may be truncating prompts: it reported " +
         std::to_string(std::llround(mean)) +
         " prompt tokens per request on average, the prompts sent hold about " +
         std::to_string(std::llround(expected_tokens)) + " tokens";
}

}  // namespace reduce
