#pragma once
// The deadline of one exchange. Deadlines move with every chunk of a stream,
// so rather than arming a timer per read, one timer sleeps until the current
// deadline and aborts the guarded connection only if the deadline has not
// moved on meanwhile. A deadline moved earlier wakes the timer at once.
#include <boost/asio/basic_waitable_timer.hpp>
#include <chrono>
#include <memory>

#include "runtime/executor.hpp"

namespace generator {

class Connection;

class DeadlineWatchdog : public std::enable_shared_from_this<DeadlineWatchdog> {
 public:
  using Clock = std::chrono::steady_clock;

  // `ex` must be the event loop of the coroutine that uses the watchdog, so
  // that the timer never runs beside the guarded I/O.
  static std::shared_ptr<DeadlineWatchdog> start(const runtime::Executor& ex,
                                                 Clock::time_point deadline);

  DeadlineWatchdog(const runtime::Executor& ex, Clock::time_point deadline);

  // The connection a passed deadline aborts; null for none.
  void guard(Connection* connection) { guarded_ = connection; }
  void set_deadline(Clock::time_point deadline);
  bool fired() const { return fired_; }
  // Ends the watch; the guarded connection is never touched afterwards.
  void stop();

 private:
  void arm();
  void on_timer();

  boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, runtime::Executor>
      timer_;
  Clock::time_point deadline_;
  Clock::time_point armed_at_;
  Connection* guarded_ = nullptr;
  bool fired_ = false;
  bool stopped_ = false;
};

}  // namespace generator
