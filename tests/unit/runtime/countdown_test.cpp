#include "runtime/countdown.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

#include "runtime/runtime.hpp"

namespace runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The waiter must sleep through every arrival but the last, whether the
// arrivals come before it waits, while it waits, or from other loops at once.
TEST(Countdown, WakesTheWaiterAtTheLastArrivalOnly) {
  struct Case {
    const char* name;
    std::size_t tasks;
    std::size_t arrive_before_wait;  // arrivals before the waiter starts waiting
  };
  const Case cases[] = {
      {"one task arriving later", 1, 0},
      {"every task arrived before the wait", 3, 3},
      {"some before, the rest while waiting", 4, 2},
      {"many tasks spread over the loops", 2000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt(2);
    auto loops = rt.executors();
    auto outcome = rt.run([](std::vector<Executor> loops, Case c) -> asio::awaitable<std::size_t> {
      auto countdown = std::make_shared<Countdown>(loops[0], c.tasks);
      auto arrived = std::make_shared<std::atomic<std::size_t>>(0);
      auto arrive = [countdown, arrived] {
        arrived->fetch_add(1);
        countdown->arrive();
      };
      for (std::size_t i = 0; i < c.arrive_before_wait; ++i) arrive();
      // The others arrive later, from both loops, after a short wait.
      for (std::size_t i = c.arrive_before_wait; i < c.tasks; ++i) {
        asio::co_spawn(
            loops[i % loops.size()],
            [arrive]() -> asio::awaitable<void> {
              asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
              co_await t.async_wait(asio::use_awaitable);
              arrive();
            },
            asio::detached);
      }
      co_await countdown->async_wait(asio::as_tuple(asio::use_awaitable));
      co_return arrived->load();
    }(loops, c));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.tasks);
  }
}

}  // namespace
}  // namespace runtime
