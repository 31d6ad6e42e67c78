/*
 * Aborts a guarded connection once its deadline has passed, with one timer that is armed again
 * whenever it wakes too early. start() arms only after make_shared, because arm() calls
 * shared_from_this(). Each pending wait owns a reference, so the watchdog lives until its handler
 * has run.
 */
#include "generator/deadline_watchdog.hpp"

#include "generator/connection.hpp"

namespace generator {

DeadlineWatchdog::DeadlineWatchdog(const runtime::Executor& ex, Clock::time_point deadline)
    : timer_(ex), deadline_(deadline) {}

std::shared_ptr<DeadlineWatchdog> DeadlineWatchdog::start(const runtime::Executor& ex,
                                                          Clock::time_point deadline) {
  auto watchdog = std::make_shared<DeadlineWatchdog>(ex, deadline);
  watchdog->arm();
  return watchdog;
}

void DeadlineWatchdog::set_deadline(Clock::time_point deadline) {
  deadline_ = deadline;
  // The pending wait's handler re-arms for the new, earlier deadline.
  if (deadline < armed_at_ && !stopped_ && !fired_) timer_.cancel();
}

void DeadlineWatchdog::arm() {
  armed_at_ = deadline_;
  timer_.expires_at(deadline_);
  timer_.async_wait([self = shared_from_this()](boost::system::error_code) { self->on_timer(); });
}

void DeadlineWatchdog::on_timer() {
  if (stopped_ || fired_) return;
  // A cancelled wait lands here too, its error code ignored, and waits again for the current
  // deadline.
  if (Clock::now() < deadline_) {
    arm();
    return;
  }
  fired_ = true;
  if (guarded_) guarded_->abort();
}

void DeadlineWatchdog::stop() {
  stopped_ = true;
  guarded_ = nullptr;
  timer_.cancel();
}

}  // namespace generator
