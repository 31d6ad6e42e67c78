/*
 * Turns one point's reduced figures, and the findings of the whole run, into "[bench]" lines of
 * text. The point line gathers the figures the engine gave as a comma-separated list and then
 * appends the verdict of count_mismatch. The summary line formats its differences the same way, so
 * both show one number for one finding. Nothing here writes to a stream: each function returns its
 * line without a newline.
 */
#include "engine_view/point_line.hpp"

#include <cmath>

#include "engine_view/figure_text.hpp"

namespace engine_view {
namespace {

// `difference` is a fraction: 0.05 becomes "+5.0 %". count_mismatch gives infinity when the
// harness counted no tokens, where no percentage exists, hence "all".
std::string signed_percent(double difference) {
  if (std::isinf(difference)) return "all";
  return (difference > 0 ? "+" : "-") + one_decimal(std::fabs(difference) * 100) + " %";
}

// The count is rounded before it is compared with 1, so a delta of 1.2 takes the singular.
std::string plural(double n, std::string_view one, std::string_view many) {
  return whole(n) + " " + std::string(std::round(n) == 1 ? one : many);
}

}  // namespace

std::optional<std::string> prefix_cache_words(const PointView& view, HitRateWords words) {
  if (!view.prefix_hit_rate) return std::nullopt;
  const double rate = *view.prefix_hit_rate;
  return "prefix cache hit rate " +
         (words == HitRateWords::one_decimal ? percent_one_decimal(rate) : percent(rate));
}

std::string point_line(std::uint32_t concurrency, const PointView& view,
                       std::uint64_t harness_tokens, HitRateWords hit_rate) {
  std::string line = "[bench] point c=" + std::to_string(concurrency) + " engine: ";
  std::string parts;
  auto add = [&parts](const std::string& part) {
    if (!parts.empty()) parts += ", ";
    parts += part;
  };
  if (view.running)
    add("running ≤ " + whole(view.running->max) + " (mean " + one_decimal(view.running->mean) +
        ")");
  // A queue that stayed empty gets words of its own; an engine without the waiting gauge gets
  // neither this part nor the next.
  if (view.waiting && !(view.waiting->max > 0)) add("nothing waiting");
  if (view.waiting && view.waiting->max > 0)
    add("waiting ≤ " + whole(view.waiting->max) + " (mean " + one_decimal(view.waiting->mean) +
        ")");
  if (view.kv_peak) add("KV cache peak " + percent(*view.kv_peak));
  if (view.preemptions) add(plural(*view.preemptions, "preemption", "preemptions"));
  if (view.generated_tokens)
    add(whole(*view.generated_tokens) +
        " tokens generated (harness: " + std::to_string(harness_tokens) + ")");
  if (auto words = prefix_cache_words(view, hit_rate)) add(*words);
  if (view.counter_reset) add("counters went backwards (engine restarted?), their deltas void");
  // Set before the skipped reads are added, so a point with two failed reads and nothing else says
  // "no figures, 2 reads skipped".
  if (parts.empty()) parts = "no figures";
  if (view.skipped > 0) add(plural(view.skipped, "read skipped", "reads skipped"));
  line += parts;
  // Stands outside the list, after a semicolon. With 21504 tokens against the harness's 20480 the
  // difference is 1024 / 20480, told as "+5.0 %".
  if (auto diff = count_mismatch(view, harness_tokens)) {
    line += "; the engine's count differs by " + signed_percent(*diff) +
            ": another client may be using the engine, or tokens were lost";
  }
  return line;
}

std::string count_summary_line(std::span<const CountFinding> findings, std::size_t points) {
  std::string line = "[bench] the engine's generated tokens differ from the harness's count at " +
                     std::to_string(findings.size()) + " of " + std::to_string(points) +
                     " points (";
  // Caps the length of the line: a fourth finding shows only as "…", while the count before the
  // bracket still covers them all.
  constexpr std::size_t shown = 3;
  for (std::size_t i = 0; i < findings.size() && i < shown; ++i) {
    if (i > 0) line += ", ";
    line += "c=" + std::to_string(findings[i].concurrency) + " " +
            signed_percent(findings[i].difference);
  }
  if (findings.size() > shown) line += ", …";
  line +=
      "): another client may be using the engine, or the harness lost tokens; the run's figures "
      "are suspect";
  return line;
}

std::string scraping_stopped_line(std::string_view why) {
  return "[bench] engine metrics not read for this run: " + std::string(why);
}

std::string unusable_series_line(std::uint64_t series) {
  return "[bench] engine metrics: " + plural(static_cast<double>(series), "series", "series") +
         " of known families left out (not a finite number, negative, repeated or malformed)";
}

}  // namespace engine_view
