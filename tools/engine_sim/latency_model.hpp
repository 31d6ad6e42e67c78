#pragma once
// The load model: a sequence's time to first token and its token gaps grow
// with the number of other sequences running beside it. Requests of 32
// tokens (the harness's warm-up and probe size) can be given their own base.
// Prompt tokens found in the prefix cache cost no prefill.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "completion_request.hpp"
#include "sim_options.hpp"

namespace engine_sim {

inline bool is_probe_sized(const CompletionRequest& r) {
  return r.max_tokens && *r.max_tokens == 32;
}

inline double ttft_ms(const SimOptions& o, const CompletionRequest& r, unsigned others,
                      std::uint64_t cached_tokens = 0) {
  const double base = is_probe_sized(r) && o.probe_ttft_ms ? *o.probe_ttft_ms : o.ttft_ms;
  const std::uint64_t computed = r.prompt_tokens - std::min(r.prompt_tokens, cached_tokens);
  return base + o.ttft_per_seq_ms * others +
         o.prefill_ms_per_ktok * static_cast<double>(computed) / 1000.0;
}

inline double itl_ms(const SimOptions& o, const CompletionRequest& r, unsigned others) {
  const double base = is_probe_sized(r) && o.probe_itl_ms ? *o.probe_itl_ms : o.itl_ms;
  return base + o.itl_per_seq_ms * others;
}

inline std::chrono::steady_clock::duration from_ms(double ms) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(ms));
}

}  // namespace engine_sim
