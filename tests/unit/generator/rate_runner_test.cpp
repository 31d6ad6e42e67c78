#include "generator/rate_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/scripted_server.hpp"
#include "support/test_corpus.hpp"

namespace generator {
namespace {

using namespace std::chrono_literals;
using suite::v2::LoadProfile;
using test_server::Reply;
using test_server::ScriptedServer;

// Answers each request with max_tokens events after `pause`, counting how
// many it holds at once; closes after each answer when told to.
class PacedEngine {
 public:
  PacedEngine(std::chrono::milliseconds pause, bool close_after, test_server::Options options = {})
      : server_(
            [this, pause, close_after](const std::string& request) {
              const int now = ++in_flight_;
              int seen = max_in_flight_;
              while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
              }
              std::this_thread::sleep_for(pause);
              --in_flight_;
              auto body = boost::json::parse(request.substr(request.find("\r\n\r\n") + 4));
              const auto tokens = body.at("max_tokens").to_number<int>();
              std::vector<std::string> events;
              for (int i = 0; i < tokens; ++i)
                events.push_back(R"(data: {"choices":[{"text":"t","finish_reason":null}]})"
                                 "\n\n");
              events.push_back(R"(data: {"choices":[{"text":"","finish_reason":"length"}]})"
                               "\n\n");
              events.push_back("data: [DONE]\n\n");
              return test_server::chunked_reply(events, close_after);
            },
            options) {}

  std::string base_url() const { return server_.url(); }
  int max_in_flight() const { return max_in_flight_; }
  std::size_t requests() const { return server_.requests().size(); }

 private:
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  ScriptedServer server_;
};

std::uint32_t short_lengths(std::uint32_t i) { return 1 + i % 3; }

std::vector<double> every(double gap_s, std::size_t n) {
  std::vector<double> offsets;
  for (std::size_t i = 0; i < n; ++i) offsets.push_back(static_cast<double>(i) * gap_s);
  return offsets;
}

TEST(RunRatePoint, SendsEveryRequestOnceOnTimeWithinTheCap) {
  test_tls::TestAuthority authority;
  struct Case {
    const char* name;
    std::chrono::milliseconds pause;
    bool close_after;
    test_server::Options options;
    std::uint32_t cap;
    int max_in_flight;  // at the engine
    bool waits;
  };
  const std::vector<Case> cases = {
      {"quick answers", 0ms, false, {}, 64, 2, false},
      {"over TLS, written from the sender's thread", 0ms, false, {.tls = &authority}, 64, 2, false},
      {"a connection closed after each answer", 0ms, true, {}, 64, 2, false},
      // Answers take 60 ms, requests come every 20 ms: three in flight.
      {"slow answers", 60ms, false, {}, 64, 4, false},
      {"slow answers, two at most", 60ms, false, {}, 2, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacedEngine engine(c.pause, c.close_after, c.options);
    auto corpus = test_corpus::make(LoadProfile::Balanced, true, short_lengths);
    runtime::Runtime rt(2);
    auto client = c.options.tls != nullptr ? std::make_shared<http::HttpClient>(
                                                 rt.executors(), test_server::trusting(authority))
                                           : http::HttpClient::create(rt.executors()).value();
    const auto offsets = every(0.02, 30);
    const auto run =
        rt.run(run_rate_point(*client, *corpus, engine.base_url(), "m", offsets, c.cap)).value();

    EXPECT_EQ(engine.requests(), 30u);
    EXPECT_EQ(run.metrics.completed, 30u);
    EXPECT_LE(engine.max_in_flight(), c.max_in_flight);
    EXPECT_LE(run.peak_in_flight, c.cap);
    EXPECT_EQ(run.waited > 0, c.waits);
    ASSERT_EQ(run.written_s.size(), 30u);
    ASSERT_EQ(run.send_lag_ms.size(), 30u);
    std::vector<double> late_s;
    for (std::size_t i = 0; i < 30; ++i) {
      ASSERT_FALSE(std::isnan(run.written_s[i])) << i;
      // Never before its instant; a request that waited for the cap goes later.
      EXPECT_GE(run.written_s[i], offsets[i]) << i;
      late_s.push_back(run.written_s[i] - offsets[i]);
    }
    // On time as a rule; a sanitizer's slow handshake may delay the odd one.
    std::ranges::sort(late_s);
    if (!c.waits) {
      EXPECT_LT(late_s[late_s.size() / 2], 0.02);
    }
    EXPECT_LT(late_s.back(), 2.0);
    for (const auto& s : run.samples) ASSERT_TRUE(s.ttft_ms);
  }
}

TEST(RunRatePoint, LatencyCountsFromTheScheduledInstant) {
  // One slot, answers of 100 ms, a request every 50 ms: request i waits
  // about 50 ms x i for the one before it, and its TTFT includes that wait.
  PacedEngine engine(100ms, false);
  auto corpus = test_corpus::make(LoadProfile::Balanced, true, short_lengths);
  runtime::Runtime rt(2);
  auto client = http::HttpClient::create(rt.executors()).value();
  const auto run =
      rt.run(run_rate_point(*client, *corpus, engine.base_url(), "m", every(0.05, 10), 1)).value();
  ASSERT_EQ(run.metrics.completed, 10u);
  EXPECT_EQ(run.waited, 9u);
  EXPECT_EQ(run.peak_in_flight, 1u);
  ASSERT_TRUE(run.metrics.p99_ttft_ms);
  EXPECT_GT(*run.metrics.p99_ttft_ms, 500.0);
  // The wait for the one slot is not the client falling behind: counted as
  // lag, the median would be about 250 ms.
  std::vector<double> lags = run.send_lag_ms;
  std::ranges::sort(lags);
  EXPECT_LT(lags[lags.size() / 2], 20.0);
}

}  // namespace
}  // namespace generator
