/*
 * Reduces a point's completed samples to prompt cache totals and first-token percentiles by turn,
 * then writes those figures into an existing point summary. Unknown values stay empty through the
 * first step and become null in the second.
 */
#include "reduce/prefix_figures.hpp"

#include <vector>

#include "jsonval/numeric.hpp"
#include "jsonval/or_null.hpp"

namespace reduce {

records::PrefixFigures prefix_figures(std::span<const records::RequestSample> samples,
                                      bool conversations) {
  records::PrefixFigures f;
  std::uint64_t cached = 0;
  std::uint64_t cached_of = 0;  // prompt tokens of the requests that said what they had cached
  bool any_cached = false;
  std::vector<double> first, later;
  for (const auto& s : samples) {
    if (!s.completed) continue;
    // Sorted before the prompt token check below, so a sample without a token count still adds its
    // time. Turn 0 is the first turn.
    if (s.ttft_ms && conversations) (s.turn == 0 ? first : later).push_back(*s.ttft_ms);
    if (!s.prompt_tokens) continue;
    f.prompt_tokens += *s.prompt_tokens;
    if (s.cached_prompt_tokens) {
      any_cached = true;
      cached += *s.cached_prompt_tokens;
      cached_of += *s.prompt_tokens;
    }
  }
  // A reported 0 is kept as 0; only silence from every request leaves the total unknown. With 300
  // cached of 400 the share is 0.75, and requests that reported nothing cached don't dilute it.
  if (any_cached) {
    f.cached_prompt_tokens = cached;
    if (cached_of > 0)
      f.cached_share = static_cast<double>(cached) / static_cast<double>(cached_of);
  }
  f.ttft_first_p50_ms = jsonval::percentile(first, 50);
  f.ttft_first_p99_ms = jsonval::percentile(first, 99);
  f.ttft_later_p50_ms = jsonval::percentile(later, 50);
  f.ttft_later_p99_ms = jsonval::percentile(later, 99);
  return f;
}

void add_prefix_summary(boost::json::object& summary, const records::PrefixFigures& f) {
  using jsonval::or_null;
  const auto rounded = [](std::optional<double> x) -> std::optional<double> {
    if (!x) return x;
    return jsonval::round_to(*x, 3);
  };
  summary["cached_prompt_tokens"] =
      f.cached_prompt_tokens ? boost::json::value(*f.cached_prompt_tokens) : nullptr;
  summary["cached_prompt_share"] = or_null(rounded(f.cached_share));
  summary["ttft_first_turn_p50_ms"] = or_null(f.ttft_first_p50_ms);
  summary["ttft_first_turn_p99_ms"] = or_null(f.ttft_first_p99_ms);
  summary["ttft_later_turns_p50_ms"] = or_null(f.ttft_later_p50_ms);
  summary["ttft_later_turns_p99_ms"] = or_null(f.ttft_later_p99_ms);
}

}  // namespace reduce
