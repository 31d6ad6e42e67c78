#pragma once
// The program's runtime: one event loop per thread, each run by its own
// thread, so that a connection and everything timing it stay on one thread
// and nothing on the hot path takes a lock. The main body runs on loop 0.
// A socket, timer or connection made on a loop must be used on that loop only.
// Side loops are served and stopped with the others.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/executor.hpp"

namespace runtime {

class Runtime {
 public:
  // At least one loop for the workers, and `side` loops besides them for
  // work that must never hold up a worker's events (a slow page to read, a
  // driver call that blocks); no worker is ever given a side loop.
  explicit Runtime(unsigned threads, unsigned side = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The workers' loops.
  std::size_t size() const { return lanes_; }
  std::vector<Executor> executors() const;
  std::vector<Executor> side_executors() const;

  // Runs `main` on loop 0 until it completes, every loop served by a thread
  // of its own (the calling thread serves loop 0). An exception that escapes
  // a handler on any thread, out-of-memory included, ends the run with it.
  template <class T>
  std::expected<T, std::exception_ptr> run(boost::asio::awaitable<T> main) {
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(loops_.front()->get_executor(), std::move(main),
                          [&](std::exception_ptr ep, T value) {
                            if (ep)
                              failure = ep;
                            else
                              result.emplace(std::move(value));
                            stop();
                          });
    if (auto ep = serve()) failure = ep;
    if (failure) return std::unexpected(failure);
    return std::move(*result);
  }

 private:
  // Runs every loop until stop(); the first exception that escaped one.
  std::exception_ptr serve();
  void stop();

  // The workers' loops first, then the side loops.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::size_t lanes_ = 0;  // the workers' loops
};

}  // namespace runtime
