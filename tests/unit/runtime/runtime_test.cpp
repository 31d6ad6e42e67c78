#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <new>
#include <set>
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
  // Two workers' loops and two side loops: the side loops are not handed out
  // as the workers' and each is served by a thread of its own.
  Runtime rt(2, 2);
  auto loops = rt.executors();
  ASSERT_EQ(loops.size(), 2u);
  const auto side = rt.side_executors();
  ASSERT_EQ(side.size(), 2u);
  for (const auto& s : side) EXPECT_EQ(std::ranges::count(loops, s), 0);
  loops.insert(loops.end(), side.begin(), side.end());
  auto ids =
      rt.run([](std::vector<Executor> loops) -> asio::awaitable<std::vector<std::thread::id>> {
        std::vector<std::thread::id> ids;
        for (auto& loop : loops)
          ids.push_back(co_await asio::co_spawn(loop, thread_of_loop(loop), asio::use_awaitable));
        co_return ids;
      }(loops));
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 4u);
  EXPECT_EQ((*ids)[0], std::this_thread::get_id());
  std::set<std::thread::id> distinct(ids->begin(), ids->end());
  EXPECT_EQ(distinct.size(), 4u);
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
