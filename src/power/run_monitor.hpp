#pragma once
// Background GPU sampling for the whole benchmark run. The measuring code
// never waits for a GPU: it reads the history the sampling task keeps.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "power/gpu_sampler.hpp"
#include "power/sample.hpp"
#include "records/power_stats.hpp"

namespace power {

namespace detail {
struct MonitorState;
}

inline constexpr Clock::duration sample_interval = std::chrono::seconds(2);

class RunMonitor {
 public:
  // Spawns the sampling task on `executor` and returns at once; the first
  // sample is taken right away, then one per `period` on the start's grid.
  static RunMonitor start(boost::asio::any_io_executor executor,
                          std::shared_ptr<const GpuSampler> sampler,
                          Clock::duration period = sample_interval);

  RunMonitor(RunMonitor&&) noexcept = default;
  RunMonitor& operator=(RunMonitor&& other) noexcept;
  RunMonitor(const RunMonitor&) = delete;
  RunMonitor& operator=(const RunMonitor&) = delete;
  // Without a prior stop the task still ends, at its next tick, unsampled.
  ~RunMonitor();

  // Ends the sampling task and waits for it. A pass under way finishes and
  // is kept; a task waiting for its tick ends at once. Nothing is appended
  // once this has returned. Idempotent; the history stays readable.
  boost::asio::awaitable<void> stop();

  // A copy of every sample so far, in the order taken.
  std::vector<Sample> snapshot() const;
  records::PowerStats power_between(Clock::time_point from, Clock::time_point to) const;
  std::optional<double> vram_peak_gb() const;
  std::vector<records::ThrottleReading> throttle_samples() const;

 private:
  explicit RunMonitor(std::shared_ptr<detail::MonitorState> state);
  std::shared_ptr<detail::MonitorState> state_;
};

}  // namespace power
