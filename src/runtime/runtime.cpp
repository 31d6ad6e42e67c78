#include "runtime/runtime.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <thread>

namespace runtime {

Runtime::Runtime(unsigned threads, unsigned side) : lanes_(std::max(threads, 1u)) {
  for (std::size_t i = 0; i < lanes_ + side; ++i)
    // Each loop is run by one thread and its sockets are used by that thread
    // alone, so the reactor takes no lock per read. Posting to a loop from
    // another thread (a point's end, a name lookup's answer) stays safe.
    loops_.push_back(
        std::make_unique<boost::asio::io_context>(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO));
  // A loop opens its reactor's descriptors with its first timer or socket.
  // Opened now, they cannot fail later, mid-point, when the sockets have
  // taken every descriptor the process may have.
  for (auto& loop : loops_) boost::asio::steady_timer warm_up(*loop);
}

Runtime::~Runtime() = default;

std::vector<Executor> Runtime::executors() const {
  std::vector<Executor> list;
  for (std::size_t i = 0; i < lanes_; ++i) list.push_back(loops_[i]->get_executor());
  return list;
}

std::vector<Executor> Runtime::side_executors() const {
  std::vector<Executor> list;
  for (std::size_t i = lanes_; i < loops_.size(); ++i) list.push_back(loops_[i]->get_executor());
  return list;
}

void Runtime::stop() {
  for (auto& loop : loops_) loop->stop();
}

std::exception_ptr Runtime::serve() {
  std::mutex mutex;
  std::exception_ptr first;
  auto serve_loop = [&](boost::asio::io_context& loop) {
    try {
      // Idle loops wait for work until the main body ends.
      auto guard = boost::asio::make_work_guard(loop);
      loop.run();
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!first) first = std::current_exception();
      stop();
    }
  };
  // A loop stopped by an earlier run serves again.
  for (auto& loop : loops_) loop->restart();
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < loops_.size(); ++i)
    threads.emplace_back([&, i] { serve_loop(*loops_[i]); });
  serve_loop(*loops_.front());
  threads.clear();  // joins
  return first;
}

}  // namespace runtime
