/*
 * Tests that a waiting read obeys the deadline as it stands at that moment, not as it stood when
 * the read began. One coroutine opens, writes and reads, while timers on the same io_context move
 * the deadline and a last timer aborts the connection. The handlers all run on one thread inside
 * run_for, so the locals they share need no lock. The time at which the read ended and the
 * connection's own verdict go back in an Outcome.
 */
#include "http/connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "http/target.hpp"
#include "support/scripted_server.hpp"

namespace http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A deadline moved `after` the read began, to `to` from the start (never
// for nullopt).
struct Move {
  std::chrono::milliseconds after;
  std::optional<std::chrono::milliseconds> to;
};

// passed stays false when the test's own abort ended the read, which tells it from a deadline.
struct Outcome {
  bool passed = false;
  std::chrono::milliseconds ended{0};
};

// Opens a connection to a server that never answers, writes a request and
// waits for an answer that never comes, moving the deadline as told. A
// read still waiting after `give_up` is aborted by the test itself.
Outcome wait_for_silence(std::chrono::milliseconds first, const std::vector<Move>& moves,
                         std::chrono::milliseconds give_up) {
  test_server::ScriptedServer server([](const std::string&) {
    return test_server::Reply{.pieces = {}, .close_after = true, .never_answer = true};
  });
  boost::asio::io_context ioc;
  boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
  const auto target = parse_target(server.url());
  Connection connection(ioc.get_executor(), target->origin, tls);
  Outcome out;
  const Clock::time_point start = Clock::now();
  boost::asio::co_spawn(
      ioc,
      [&]() -> runtime::Task<void> {
        // After a failed open the coroutine leaves with ended at 0, which is below the lower bound
        // of every case.
        if (co_await connection.open(target->origin, start + 5s)) co_return;
        co_await connection.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n", "");
        connection.expires_at(start + first);
        connection.make_room();
        co_await connection.read_some();
        out.ended = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        out.passed = connection.deadline_passed();
      },
      boost::asio::detached);
  // Kept until the function returns: destroying a timer cancels its wait, and the handler would
  // then never move the deadline at its time.
  std::vector<std::unique_ptr<boost::asio::steady_timer>> timers;
  for (const Move& move : moves) {
    auto& timer =
        timers.emplace_back(std::make_unique<boost::asio::steady_timer>(ioc, start + move.after));
    timer->async_wait([&, to = move.to](boost::system::error_code) {
      if (to) connection.expires_at(start + *to);
      if (!to) connection.expires_never();
    });
  }
  boost::asio::steady_timer stop(ioc, start + give_up);
  stop.async_wait([&](boost::system::error_code) { connection.abort(); });
  // Returns once nothing is left to do; the 10 s only bound a hang.
  ioc.run_for(10s);
  return out;
}

TEST(ConnectionDeadline, AbortsAtTheDeadlineAsItStandsThen) {
  struct Case {
    const char* name;
    std::chrono::milliseconds first;
    std::vector<Move> moves;
    bool passed;
    std::chrono::milliseconds min_end, max_end;
  };
  // Lower bounds are the deadline in force, upper ones add slack: moved from 150 to 450 ms, the
  // read must end between 450 and 900 ms. With the deadline taken away only the abort at 700 ms
  // ends it, so passed is false.
  const std::vector<Case> cases = {
      {"as first set", 150ms, {}, true, 150ms, 600ms},
      {"moved later while waiting", 150ms, {{50ms, 450ms}}, true, 450ms, 900ms},
      {"moved earlier while waiting", 3000ms, {{50ms, 150ms}}, true, 150ms, 600ms},
      {"moved later, then earlier", 3000ms, {{50ms, 4000ms}, {100ms, 200ms}}, true, 200ms, 650ms},
      {"taken away", 150ms, {{50ms, std::nullopt}}, false, 700ms, 1500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = wait_for_silence(c.first, c.moves, 700ms);
    EXPECT_EQ(out.passed, c.passed);
    EXPECT_GE(out.ended, c.min_end);
    EXPECT_LE(out.ended, c.max_end);
  }
}

}  // namespace
}  // namespace http
