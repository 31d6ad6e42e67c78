/*
 * Compares each point with all points and strikes it at the first that beats it, so the work grows
 * with the square of their number.
 */
#include "report/pareto.hpp"

namespace report {

std::vector<bool> pareto_frontier(const std::vector<TradeOff>& points) {
  std::vector<bool> on(points.size(), true);
  for (std::size_t i = 0; i < points.size(); ++i)
    for (const auto& q : points) {
      const auto& p = points[i];
      const bool no_worse = q.latency <= p.latency && q.throughput >= p.throughput;
      // False when a point meets itself, so the loop need not skip it.
      const bool better = q.latency < p.latency || q.throughput > p.throughput;
      if (no_worse && better) {
        on[i] = false;
        break;
      }
    }
  return on;
}

}  // namespace report
