#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

namespace runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Hops to loop `i` and reports the thread it ran on.
asio::awaitable<std::thread::id> thread_of_loop(Executor loop) {
  co_await asio::post(loop, asio::use_awaitable);
  co_return std::this_thread::get_id();
}

TEST(Runtime, ServesEveryLoopOnAThreadOfItsOwn) {
  Runtime rt(3);
  auto loops = rt.executors();
  auto ids =
      rt.run([](std::vector<Executor> loops) -> asio::awaitable<std::vector<std::thread::id>> {
        std::vector<std::thread::id> ids;
        for (auto& loop : loops)
          ids.push_back(co_await asio::co_spawn(loop, thread_of_loop(loop), asio::use_awaitable));
        co_return ids;
      }(loops));
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 3u);
  EXPECT_EQ((*ids)[0], std::this_thread::get_id());
  EXPECT_NE((*ids)[1], (*ids)[0]);
  EXPECT_NE((*ids)[2], (*ids)[1]);
}

TEST(Runtime, AnExceptionEscapingAnyLoopEndsTheRunWithIt) {
  Runtime rt(2);
  auto other = rt.executors()[1];
  auto ended = rt.run([](Executor other) -> asio::awaitable<int> {
    asio::post(other, [] { throw std::bad_alloc(); });
    // The main body would wait far longer than the test.
    asio::steady_timer t(co_await asio::this_coro::executor, 60s);
    co_await t.async_wait(asio::use_awaitable);
    co_return 1;
  }(other));
  ASSERT_FALSE(ended);
  EXPECT_THROW(std::rethrow_exception(ended.error()), std::bad_alloc);
}

}  // namespace
}  // namespace runtime
