#include "protocol/emitter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <limits>
#include <thread>

#include "protocol/secret_mask.hpp"

namespace {

TEST(Emitter, RecordsAreCompactSortedLines) {
  auto emitter = protocol::Emitter::capture();
  emitter.phase("ladder");
  boost::json::object summary;
  summary["p99_tpot_ms"] = std::numeric_limits<double>::quiet_NaN();
  summary["completed"] = 100.0;
  summary["avg_power_w"] = 1e16;
  emitter.point("ladder", 4, 120, summary);
  emitter.result("ok", "bench-v2:balanced@3f061dbb205b52e1", boost::json::object{{"b", 0.000001}},
                 boost::json::object{{"version", 6}});
  boost::json::object out_of_order;
  out_of_order["phase"] = "probe";
  out_of_order["event"] = "phase";
  emitter.write_line(out_of_order);

  const std::vector<std::string> expected = {
      R"({"event":"phase","phase":"ladder"})",
      R"({"concurrency":4,"event":"point","num_prompts":120,"phase":"ladder","summary":{"avg_power_w":1e+16,"completed":100.0,"p99_tpot_ms":null}})",
      R"({"bench_version":"bench-v2:balanced@3f061dbb205b52e1","columns":{"b":1e-6},"event":"result","metrics":{"version":6},"status":"ok"})",
      R"({"event":"phase","phase":"probe"})",
  };
  EXPECT_EQ(emitter.lines(), expected);
}

TEST(Emitter, ConcurrentRecordsNeverInterleave) {
  auto emitter = protocol::Emitter::capture();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) emitter.phase(std::string(100, 'x'));
    });
  for (auto& t : threads) t.join();
  auto lines = emitter.lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines)
    EXPECT_EQ(l, R"({"event":"phase","phase":")" + std::string(100, 'x') + "\"}");
}

TEST(Emitter, ClosedOutputLosesTheRecordWithoutFailing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads: writes fail with EPIPE (SIGPIPE ignored below)
  auto old = ::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(protocol::write_all(fds[1], "{}\n"));
  ::signal(SIGPIPE, old);
  ::close(fds[1]);
}

// A reader that is behind a non-blocking pipe gets the whole text late,
// never part of it.
TEST(Emitter, NonBlockingOutputWaitsForTheReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  const std::string text(1 << 20, 'x');  // far beyond a pipe's buffer
  std::string read_back;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) read_back.append(buffer, n);
  });
  EXPECT_TRUE(protocol::write_all(fds[1], text));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(read_back.size(), text.size());
}

TEST(SecretMask, EveryOccurrenceReplaced) {
  struct Case {
    std::string text, secret, want;
  };
  const std::vector<Case> cases = {
      {"key sk-1 and sk-1.", "sk-1", "key *** and ***."}, {"sk-1sk-1", "sk-1", "******"},
      {"nothing here", "sk-1", "nothing here"},           {"empty secret", "", "empty secret"},
      {"a ** mask inside", "*", "a ****** mask inside"},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::masked(c.text, c.secret), c.want) << c.text;

  protocol::mask_secret("sk-registered");
  protocol::mask_secret(R"(sk-q"uo\te)");
  auto emitter = protocol::Emitter::capture();
  emitter.phase("said sk-registered");
  // A record escapes the quote and the backslash; the mask still finds the key.
  emitter.phase(R"(said sk-q"uo\te)");
  EXPECT_EQ(emitter.lines().at(0), R"({"event":"phase","phase":"said ***"})");
  EXPECT_EQ(emitter.lines().at(1), R"({"event":"phase","phase":"said ***"})");
}

}  // namespace
