#pragma once
// Runs one coroutine to its end on an io_context served by one thread, as
// each event loop of the program's runtime is.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>
#include <vector>

namespace test_io {

template <class T>
T run(boost::asio::io_context& ioc, boost::asio::awaitable<T> task, int threads = 1) {
  auto result = boost::asio::co_spawn(ioc, std::move(task), boost::asio::use_future);
  ioc.restart();
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  for (auto& t : pool) t.join();
  return result.get();
}

}  // namespace test_io
