/*
 * Samples the GPUs at a steady period on a strand and answers queries from the collected history.
 * start spawns sample_loop, which appends to the shared MonitorState until the stop flag is up;
 * queries work on a copy taken under the mutex. The monitor, the loop and its completion handler
 * share ownership of the state, so the loop may outlive the monitor. stop waits for the loop to
 * end, while destruction and move assignment only raise the flag.
 */
#include "power/run_monitor.hpp"

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <mutex>
#include <utility>

#include "power/sample_history.hpp"

namespace power {

namespace asio = boost::asio;

namespace detail {

// The timers and `task_ended` are touched only on the strand, so stop and the
// sampling task never race on them. A sampling pass holds the strand until
// its append, so once stop has run on the strand no append can follow.
struct MonitorState {
  explicit MonitorState(asio::any_io_executor executor)
      : strand(asio::make_strand(std::move(executor))), tick(strand), task_done(strand) {
    // The timer is never meant to expire: a wait on it ends through cancellation.
    task_done.expires_at(Clock::time_point::max());
  }

  asio::strand<asio::any_io_executor> strand;
  std::atomic<bool> stop_flag{false};
  // Needed besides the strand, because snapshot reads the history from whatever thread calls it.
  mutable std::mutex history_lock;
  std::vector<Sample> history;

  asio::steady_timer tick;
  asio::steady_timer task_done;  // cancelled once the task has ended
  bool task_ended = false;
};

}  // namespace detail

namespace {

using detail::MonitorState;

asio::awaitable<void> sample_loop(std::shared_ptr<MonitorState> state,
                                  std::shared_ptr<const GpuSampler> sampler,
                                  Clock::duration period) {
  // The first deadline is now, so the first sample comes at once and not a period later.
  Clock::time_point deadline = Clock::now();
  for (;;) {
    if (state->stop_flag.load(std::memory_order_relaxed)) co_return;
    state->tick.expires_at(deadline);
    boost::system::error_code ec;
    co_await state->tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // A cancelled wait lands in `ec` without throwing, and this second look at the flag is what
    // ends the loop before another reading.
    if (state->stop_flag.load(std::memory_order_relaxed)) co_return;
    deadline = next_tick(deadline, Clock::now(), period);

    Sample sample;
    // Stamped before the read, so a slow driver call does not move the sample later in time.
    sample.at = Clock::now();
    auto reading = sampler->read();
    sample.watts = reading.watts;
    sample.vram_gb = reading.vram_gb;
    sample.throttle = std::move(reading.throttle);
    // Taken only after the read, so a slow driver call does not hold up snapshot, and released
    // before the next wait.
    std::lock_guard lock(state->history_lock);
    state->history.push_back(std::move(sample));
  }
}

asio::awaitable<void> stop_on_strand(std::shared_ptr<MonitorState> state) {
  // The flag goes up before the cancel, so the loop finds it set when it wakes.
  state->stop_flag.store(true, std::memory_order_relaxed);
  state->tick.cancel();
  // Once the task has ended, its cancel of task_done is past and a wait begun now would not
  // return.
  if (state->task_ended) co_return;
  boost::system::error_code ec;
  co_await state->task_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

RunMonitor::RunMonitor(std::shared_ptr<detail::MonitorState> state) : state_(std::move(state)) {}

RunMonitor RunMonitor::start(asio::any_io_executor executor,
                             std::shared_ptr<const GpuSampler> sampler, Clock::duration period) {
  auto state = std::make_shared<MonitorState>(std::move(executor));
  // How the task ended is of no interest; only that it did.
  auto on_end = [state](std::exception_ptr) {
    state->task_ended = true;
    state->task_done.cancel();
  };
  // Binding the handler to the strand keeps task_ended and task_done on it. The handler also runs
  // when the loop ends by an exception, so stop is still released.
  asio::co_spawn(state->strand, sample_loop(state, std::move(sampler), period),
                 asio::bind_executor(state->strand, std::move(on_end)));
  return RunMonitor(std::move(state));
}

RunMonitor& RunMonitor::operator=(RunMonitor&& other) noexcept {
  if (this != &other) {
    // The old loop is not awaited. Its timer may be touched only on the strand, so it sees the
    // flag when its current wait runs out.
    if (state_) state_->stop_flag.store(true, std::memory_order_relaxed);
    state_ = std::move(other.state_);
  }
  return *this;
}

RunMonitor::~RunMonitor() {
  if (state_) state_->stop_flag.store(true, std::memory_order_relaxed);
}

asio::awaitable<void> RunMonitor::stop() {
  // The copy keeps the state alive across the wait, even if the monitor is moved from or destroyed
  // meanwhile.
  auto state = state_;
  if (!state) co_return;
  co_await asio::co_spawn(state->strand, stop_on_strand(state), asio::use_awaitable);
}

// Copies the whole history, so each query costs more as the run grows, and two queries in a row
// may see different samples.
std::vector<Sample> RunMonitor::snapshot() const {
  if (!state_) return {};
  std::lock_guard lock(state_->history_lock);
  return state_->history;
}

records::PowerStats RunMonitor::power_between(Clock::time_point from, Clock::time_point to) const {
  return power::power_between(snapshot(), from, to);
}

std::optional<double> RunMonitor::vram_peak_gb() const { return power::vram_peak_gb(snapshot()); }

std::vector<records::ThrottleReading> RunMonitor::throttle_samples() const {
  return power::throttle_samples(snapshot());
}

}  // namespace power
