#pragma once
// The open-loop sender: a thread of its own that writes each prepared
// request at its scheduled instant. The event loops that read the answers
// never delay a send: a loop busy with a burst of events would hold a timer
// that fires behind them, and the request would leave late by that burst.
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "http/connection.hpp"
#include "runtime/executor.hpp"

namespace generator {

// A wait that ends when the sender has written a request: a timer that
// never expires on its own, cancelled from the reader's own loop.
using SentSignal =
    boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                      boost::asio::wait_traits<std::chrono::steady_clock>,
                                      runtime::Executor>;

// One request handed to the sender. The reader that hands it over keeps it,
// the connection and the body alive and leaves the connection alone until
// `signal` is cancelled; the sender then has filled `written` and `error`.
struct SendTicket {
  std::chrono::steady_clock::time_point due{};
  http::Connection* connection = nullptr;
  std::string_view head{};
  std::string_view body{};
  runtime::Executor lane;  // the reader's loop, where the signal is given
  SentSignal* signal = nullptr;
  bool sent = false;  // set on the reader's loop, with the signal
  std::chrono::steady_clock::time_point written{};
  boost::system::error_code error{};
};

class OpenLoopSender {
 public:
  // `capacity` is the most tickets waiting at once (the slots), so that
  // handing one over never allocates.
  explicit OpenLoopSender(std::size_t capacity);
  ~OpenLoopSender();  // sends what is waiting, then ends its thread
  OpenLoopSender(const OpenLoopSender&) = delete;
  OpenLoopSender& operator=(const OpenLoopSender&) = delete;

  // Writes `ticket`'s request at its instant, or at once when that has passed.
  void hand_over(SendTicket& ticket);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<SendTicket*> incoming_;  // guarded by mutex_
  std::chrono::steady_clock::time_point asleep_until_ =
      std::chrono::steady_clock::time_point::max();
  bool stopping_ = false;
  std::size_t capacity_;
  std::thread thread_;
};

}  // namespace generator
