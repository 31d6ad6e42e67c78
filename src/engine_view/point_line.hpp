#pragma once
// The stderr lines that tell the engine's side of each point and of the run.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine_view/point_view.hpp"

namespace engine_view {

// How a point's line tells the engine's prefix-cache hit rate.
enum class HitRateWords {
  whole_percent,  // "prefix cache hit rate 43 %": every run's line
  one_decimal,    // "prefix cache hit rate 43.2 %": for workloads that reuse prefixes
};

// The words for the engine's prefix-cache hit rate over the point, or
// nothing when the engine gave no such figure.
std::optional<std::string> prefix_cache_words(const PointView& view, HitRateWords words);

// "[bench] point c=32 engine: running ≤ 24 (mean 23.6), waiting ≤ 8 (mean 3.1),
// KV cache peak 97 %, 3 preemptions, 20480 tokens generated (harness: 20480),
// prefix cache hit rate 0 %", each figure only when the engine gave it, and
// the count check's finding.
std::string point_line(std::uint32_t concurrency, const PointView& view,
                       std::uint64_t harness_tokens,
                       HitRateWords hit_rate = HitRateWords::whole_percent);

struct CountFinding {
  std::uint32_t concurrency = 0;
  double difference = 0;  // engine minus harness, relative to the harness
};

// Once at the end of a run whose points' counts disagreed.
std::string count_summary_line(std::span<const CountFinding> findings, std::size_t points);

// Once, when the run stops reading the engine's page; `why` says what the
// first reads met.
std::string scraping_stopped_line(std::string_view why);

// Once at the end, when pages carried series that could not be used.
std::string unusable_series_line(std::uint64_t series);

}  // namespace engine_view
