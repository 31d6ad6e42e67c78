#pragma once
// Counters the tests read through GET /sim/stats to see what reached the
// engine. Lock-free; the peaks use a compare-and-swap loop.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "scheduler.hpp"

namespace engine_sim {

class SimStats {
 public:
  std::atomic<std::uint64_t> requests{0};             // every HTTP request but GET /metrics
  std::atomic<std::uint64_t> metrics_reads{0};        // requests for /metrics
  std::atomic<std::uint64_t> completion_requests{0};  // POSTs to the two completion paths
  std::atomic<std::uint64_t> probe_requests{0};       // completion requests with max_tokens == 32
  std::atomic<std::uint64_t> bad_requests{0};         // answered 400 for a malformed body
  std::atomic<std::uint64_t> injected_failures{0};
  std::atomic<std::uint64_t> image_requests{0};
  std::atomic<std::uint64_t> finished_streams{0};  // streams that reached their end
  std::atomic<std::uint64_t> tokens_sent{0};
  std::atomic<std::uint64_t> prompt_tokens{0};
  std::atomic<std::uint64_t> connections{0};

  void enter_flight();
  void leave_flight();
  std::uint64_t in_flight() const { return in_flight_.load(); }

  // The body of the latest completion request, for tests that check what was sent.
  void remember_body(const std::string& body);
  std::string last_body() const;

  std::string to_json(const SchedulerCounts& sched) const;
  void reset(Scheduler& sched);

 private:
  std::atomic<std::uint64_t> in_flight_{0};
  std::atomic<std::uint64_t> max_in_flight_{0};
  mutable std::mutex body_mu_;
  std::string last_body_;
};

}  // namespace engine_sim
