#pragma once
// The Pareto frontier of runs that trade latency against throughput.
#include <vector>

namespace report {

struct TradeOff {
  double latency = 0;     // lower is better
  double throughput = 0;  // higher is better
};

// For each point, whether it is on the frontier: no other point is at least
// as good on both axes and better on one. Equal points are both on it.
std::vector<bool> pareto_frontier(const std::vector<TradeOff>& points);

}  // namespace report
