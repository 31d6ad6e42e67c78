#pragma once
// The deadline of one exchange. Deadlines move with every chunk of a stream,
// so rather than arming a timer per read, one timer sleeps until the current
// deadline and aborts the guarded connection only if the deadline has not
// moved on meanwhile.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

namespace generator {

class Connection;

class DeadlineWatchdog : public std::enable_shared_from_this<DeadlineWatchdog> {
 public:
  using Clock = std::chrono::steady_clock;

  // `strand` must be the executor of the coroutine that uses the watchdog, so
  // that the timer never runs beside the guarded I/O.
  static std::shared_ptr<DeadlineWatchdog> start(const boost::asio::any_io_executor& strand,
                                                 Clock::time_point deadline);

  DeadlineWatchdog(const boost::asio::any_io_executor& strand, Clock::time_point deadline);

  // The connection a passed deadline aborts; null for none.
  void guard(Connection* connection) { guarded_ = connection; }
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  bool fired() const { return fired_; }
  // Ends the watch; the guarded connection is never touched afterwards.
  void stop();

 private:
  void arm();
  void on_timer();

  boost::asio::steady_timer timer_;
  Clock::time_point deadline_;
  Connection* guarded_ = nullptr;
  bool fired_ = false;
  bool stopped_ = false;
};

}  // namespace generator
