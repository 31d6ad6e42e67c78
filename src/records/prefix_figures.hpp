#pragma once
// What a point of a workload that reuses its prefix adds to its summary:
// how much of the prompts the engine took from its prefix cache, and the
// first token's time of first turns against later ones.
#include <cstdint>
#include <optional>

namespace records {

struct PrefixFigures {
  // Over the completed requests that reported usage.prompt_tokens.
  std::uint64_t prompt_tokens = 0;
  // Over those that reported cached tokens; absent when none did.
  std::optional<std::uint64_t> cached_prompt_tokens;
  std::optional<double> cached_share;  // cached over prompt tokens, 0 to 1
  std::optional<double> ttft_first_p50_ms;
  std::optional<double> ttft_first_p99_ms;
  std::optional<double> ttft_later_p50_ms;
  std::optional<double> ttft_later_p99_ms;
};

}  // namespace records
