#pragma once
// Wakes one waiter when the last of n tasks (n > 0), on any event loop, has
// ended: each task's completion calls arrive(), the waiter awaits
// async_wait(). Keep it alive (shared) until every task has arrived.
#include <atomic>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <utility>

namespace runtime {

class Countdown {
 public:
  template <class AnyExecutor>
  Countdown(const AnyExecutor& ex, std::size_t n) : left_(n), done_(ex, 1) {}

  void arrive() {
    if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      done_.try_send(boost::system::error_code{});
  }

  template <class CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return done_.async_receive(std::forward<CompletionToken>(token));
  }

 private:
  std::atomic<std::size_t> left_;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> done_;
};

}  // namespace runtime
