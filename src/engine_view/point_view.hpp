#pragma once
// The engine's figures over one measured point, reduced from the pages read
// while it ran, and the check of its token count against the harness's.
#include <cstdint>
#include <optional>
#include <span>

#include "engine_view/metrics_page.hpp"

namespace engine_view {

struct GaugeStats {
  double max = 0;
  double mean = 0;
};

struct PointView {
  std::optional<GaugeStats> running{};
  std::optional<GaugeStats> waiting{};
  std::optional<double> kv_peak{};  // fraction
  // Counter deltas over the point; absent with fewer than two readings or
  // when the counter went backwards (the engine restarted).
  std::optional<double> preemptions{};
  std::optional<double> generated_tokens{};
  std::optional<double> prompt_tokens{};
  // The engine's own prefix-cache hit rate over the point, 0 to 1: tokens
  // found over tokens looked up between the first and last readings where
  // the engine counts both, else the mean of its hit-rate gauge while the
  // point ran; nothing when its page has neither or nothing was looked up.
  std::optional<double> prefix_hit_rate{};
  bool counter_reset = false;
  std::uint32_t skipped = 0;  // reads that failed or came too late

  bool any() const;
};

struct PageReading {
  PageFigures figures;
  // Read while the point ran. The reads just before its first request and
  // just after its last answer show an idle engine: they bound the counters
  // but say nothing of the point's load.
  bool during = true;
};

// `readings` in the order they were read.
PointView reduce_pages(std::span<const PageReading> readings, std::uint32_t skipped);

// Below this many tokens a difference is rounding in the engine's own
// bookkeeping (a request cut at the edge of a window), never a finding.
inline constexpr double count_slack_tokens = 16;
inline constexpr double count_slack_fraction = 0.02;

// The engine's count minus the harness's, relative to the harness's, when
// they differ by more than 2 % and more than a few tokens; nothing otherwise
// or when the engine's count is unknown.
std::optional<double> count_mismatch(const PointView& view, std::uint64_t harness_tokens);

}  // namespace engine_view
