/*
 * Picks the point of highest throughput and, when the engine stopped during it, words a warning
 * with its failure rate.
 */
#include "phases/engine_stop.hpp"

#include <cmath>

#include "ladder/point.hpp"

namespace phases {

std::optional<std::string> stopped_engine_headline_line(
    std::span<const records::LadderPoint> points, const std::optional<EngineStop>& stop) {
  if (!stop || stop->sent == 0) return std::nullopt;
  const records::LadderPoint* headline = nullptr;
  std::optional<double> best;
  for (const auto& p : points) {
    auto tps = ladder::point_throughput(p.metrics);
    // Strictly greater, so a tie keeps the earlier point: of 50, 80 and 80 the second is the
    // headline.
    if (tps && (!best || *tps > *best)) {
      best = tps;
      headline = &p;
    }
  }
  if (headline == nullptr || headline->concurrency != stop->concurrency ||
      headline->bisection != stop->bisection)
    return std::nullopt;
  // The first test has ruled out sent == 0. With 7 of 9 failed, 77.8 is rounded to 78.
  const auto percent = static_cast<long>(
      std::lround(100.0 * static_cast<double>(stop->failed) / static_cast<double>(stop->sent)));
  return "[bench] the engine stopped answering during the point at c=" +
         std::to_string(stop->concurrency) + ": " + std::to_string(stop->failed) + " of " +
         std::to_string(stop->sent) + " requests failed (error rate " + std::to_string(percent) +
         " %), and the headline figures come from that point";
}

}  // namespace phases
