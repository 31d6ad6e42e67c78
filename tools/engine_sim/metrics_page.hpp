#pragma once
// The simulated engine's Prometheus page, in the names of the engine it
// pretends to be, with the figures of its load model: the running batch,
// the queue, the KV cache, preemptions and the token counters.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kv_cache.hpp"
#include "prefix_cache.hpp"
#include "scheduler.hpp"
#include "sim_options.hpp"
#include "sim_stats.hpp"

namespace engine_sim {

// What one page shows.
struct LoadFigures {
  SchedulerCounts sched;
  double kv_usage = 0;  // 0 to 1
  std::uint64_t preemptions = 0;
  std::uint64_t generated_tokens = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t finished = 0;
  std::optional<PrefixCounts> prefix;  // only when the prefix cache is on
};

class MetricsPage {
 public:
  // The page for this read; the "reset" fault makes the counters start
  // again from 0 on every second read, as a restarted engine's do.
  std::string render(const SimOptions& o, LoadFigures f);

 private:
  std::atomic<std::uint64_t> reads_{0};
  std::atomic<std::uint64_t> generated_base_{0};
  std::atomic<std::uint64_t> prompt_base_{0};
  std::atomic<std::uint64_t> queried_base_{0};
  std::atomic<std::uint64_t> hits_base_{0};
};

bool known_dialect(std::string_view dialect);
bool known_metrics_fault(std::string_view fault);

}  // namespace engine_sim
