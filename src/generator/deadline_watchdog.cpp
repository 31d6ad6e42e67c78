#include "generator/deadline_watchdog.hpp"

#include "generator/connection.hpp"

namespace generator {

DeadlineWatchdog::DeadlineWatchdog(const boost::asio::any_io_executor& strand,
                                   Clock::time_point deadline)
    : timer_(strand), deadline_(deadline) {}

std::shared_ptr<DeadlineWatchdog> DeadlineWatchdog::start(
    const boost::asio::any_io_executor& strand, Clock::time_point deadline) {
  auto watchdog = std::make_shared<DeadlineWatchdog>(strand, deadline);
  watchdog->arm();
  return watchdog;
}

void DeadlineWatchdog::arm() {
  timer_.expires_at(deadline_);
  timer_.async_wait([self = shared_from_this()](boost::system::error_code) { self->on_timer(); });
}

void DeadlineWatchdog::on_timer() {
  if (stopped_) return;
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
