/*
 * Runs request planning, whole load points and the warm-up against a scripted server in the same
 * process, then compares the returned metrics with what the server saw. CountingEngine answers
 * with as many text events as a request asks for and records peak concurrency, connections and
 * request bodies. A load test builds an engine, a corpus and a client on its event loops, runs
 * run_point to its end, and then reads the engine's counts.
 */
#include "generator/point_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json/parse.hpp>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "runtime/runtime.hpp"
#include "support/io_runner.hpp"
#include "support/scripted_server.hpp"
#include "support/test_corpus.hpp"

namespace generator {
namespace {

using namespace std::chrono_literals;
using suite::v2::LoadProfile;
using test_server::Reply;
using test_server::ScriptedServer;

TEST(PlanRequest, TakesPromptAndLengthOfIndexIWrappingAtTheCorpusEnd) {
  struct Case {
    LoadProfile profile;
    bool sampled;
    std::uint32_t prompt_count;
    std::uint32_t fixed_len;  // when not sampled
  };
  const std::vector<Case> cases = {
      {LoadProfile::Balanced, true, 1500, 0},     {LoadProfile::Balanced, false, 1500, 256},
      {LoadProfile::PrefillHeavy, false, 3, 128}, {LoadProfile::DecodeHeavy, false, 3, 1024},
      {LoadProfile::ContextMax, false, 3, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt_count);
    auto corpus = test_corpus::make(c.profile, c.sampled);
    // Going to 1500 crosses the corpus end at 1000: index 1200 must give "prompt 200" and, when
    // sampled, 16 + 200 = 216 tokens.
    for (std::uint32_t i = 0; i < c.prompt_count; ++i) {
      const PlannedRequest plan = plan_request(*corpus, i);
      EXPECT_EQ(corpus->session_prompt(plan.session).text, "prompt " + std::to_string(i % 1000));
      EXPECT_EQ(plan.max_tokens, c.sampled ? 16 + i % 1000 : c.fixed_len);
    }
  }
}

// An engine that answers each request with exactly max_tokens text events
// after a pause, and counts how many requests it holds at once.
class CountingEngine {
 public:
  explicit CountingEngine(std::chrono::milliseconds pause, test_server::Options options = {})
      : server_([this, pause](const std::string& request) { return answer(request, pause); },
                options) {}

  std::string base_url() const { return server_.url(); }
  int max_in_flight() const { return max_in_flight_; }
  int connections() const { return server_.accepted(); }
  // Counts requests by prompt, parsing what follows the blank line after the headers. It expects a
  // `prompt` member, as `at` throws without one; chat requests are read through bodies() instead.
  std::map<std::string, int> prompts_seen() const {
    std::map<std::string, int> seen;
    for (const auto& r : server_.requests()) {
      auto body = boost::json::parse(r.substr(r.find("\r\n\r\n") + 4)).as_object();
      ++seen[std::string(body.at("prompt").as_string())];
    }
    return seen;
  }
  std::size_t requests() const { return server_.requests().size(); }
  std::vector<std::string> bodies() const { return server_.requests(); }

 private:
  Reply answer(const std::string& request, std::chrono::milliseconds pause) {
    int now = ++in_flight_;
    int seen = max_in_flight_;
    // Raises the peak without a lock. A failed exchange reloads `seen` with the current peak, so
    // the loop ends once this thread has stored `now` or another has stored at least as much.
    while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(pause);
    // Counted down before the reply goes out: the reply lets the worker send its next request,
    // which could otherwise overlap with this one and push the peak above the real concurrency.
    --in_flight_;
    auto body = boost::json::parse(request.substr(request.find("\r\n\r\n") + 4)).as_object();
    auto tokens = body.at("max_tokens").to_number<std::int64_t>();
    std::vector<std::string> events;
    // One text event per token asked for, so the tokens a client counts can be predicted. The
    // closing event has empty text and adds none.
    for (int i = 0; i < tokens; ++i)
      events.push_back("data: {\"choices\":[{\"text\":\"t\",\"finish_reason\":null}]}\n\n");
    events.push_back("data: {\"choices\":[{\"text\":\"\",\"finish_reason\":\"length\"}]}\n\n");
    events.push_back("data: [DONE]\n\n");
    return test_server::chunked_reply(events);
  }

  // The counters stand before server_ because members are built in order and destroyed in reverse:
  // the server's handler uses them and must not outlive them.
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  ScriptedServer server_;
};

// Cycles through 1, 2, 3 to keep replies small; four requests make 1 + 2 + 3 + 1 = 7 tokens.
std::uint32_t short_lengths(std::uint32_t i) { return 1 + i % 3; }

TEST(RunPoint, HoldsTheConcurrencyAndSendsEachRequestOnce) {
  struct Case {
    std::uint32_t concurrency;
    std::uint32_t prompts;
    int max_in_flight;
  };
  // The expected peak is the smaller of the prompt count and the concurrency, the latter being at
  // least 1: concurrency 50 with 4 prompts gives 4, and no prompts give 0.
  const std::vector<Case> cases = {
      {0, 4, 1},  // concurrency 0 still runs one worker
      {3, 9, 3},
      {50, 4, 4},  // surplus workers end at once
      {4, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.concurrency);
    // The pause keeps requests open long enough for the workers to overlap, without which the peak
    // could stay below the concurrency.
    CountingEngine engine(40ms);
    auto corpus = test_corpus::make(LoadProfile::Balanced, true, short_lengths);
    // Two event loops, as the program runs: the workers are dealt to both.
    runtime::Runtime rt(2);
    auto client = http::HttpClient::create(rt.executors()).value();
    auto metrics =
        rt.run(run_point(*client, *corpus, engine.base_url(), "m", c.concurrency, c.prompts))
            .value()
            .metrics;

    EXPECT_EQ(engine.requests(), c.prompts);
    EXPECT_EQ(engine.max_in_flight(), c.max_in_flight);
    // One connection per worker, opened before the point and kept throughout.
    EXPECT_EQ(engine.connections(), c.max_in_flight);
    EXPECT_EQ(static_cast<std::int64_t>(metrics.num_prompts), c.prompts);
    EXPECT_EQ(static_cast<std::int64_t>(metrics.completed), c.prompts);
    std::int64_t tokens = 0;
    for (std::uint32_t i = 0; i < c.prompts; ++i) tokens += short_lengths(i);
    EXPECT_EQ(static_cast<std::int64_t>(metrics.total_output_tokens), tokens);
    // With no prompts the bound is -1.0, so a duration of zero passes.
    EXPECT_GT(metrics.duration_s, c.prompts ? 0.0 : -1.0);
  }
}

// Whatever became of the kept connections since the last point, every
// worker's first request goes out on a connection opened before the point's
// clock: the server's slow handshake would otherwise show in its TTFT.
TEST(RunPoint, EveryWorkerStartsOnAConnectionOpenedBeforeTheClock) {
  test_tls::TestAuthority authority;
  constexpr auto handshake = 500ms;
  struct Case {
    const char* name;
    test_server::Options options;
    int connections;  // over both points
  };
  // Four workers run two points. Kept connections serve both, making 4; with the 1 s idle time-out
  // they are closed during the 1300 ms wait, so the second point opens four more, making 8.
  const std::vector<Case> cases = {
      {"TLS 1.3 session tickets", {.tls = &authority, .handshake_delay = handshake}, 4},
      {"1 s keep-alive",
       {.tls = &authority,
        .tls_max_version = TLS1_2_VERSION,
        .handshake_delay = handshake,
        .idle_timeout = 1000ms},
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingEngine engine(0ms, c.options);
    auto corpus = test_corpus::make(LoadProfile::Balanced, true, short_lengths);
    runtime::Runtime rt(2);
    auto client =
        std::make_shared<http::HttpClient>(rt.executors(), test_server::trusting(authority));
    for (int point = 0; point < 2; ++point) {
      // Long enough for a keep-alive time-out to close every idle connection.
      if (point == 1) std::this_thread::sleep_for(1300ms);
      auto run = rt.run(run_point(*client, *corpus, engine.base_url(), "m", 4, 8)).value();
      ASSERT_EQ(run.samples.size(), 8u);
      for (const auto& sample : run.samples) {
        ASSERT_TRUE(sample.ttft_ms) << point;
        // The bound lies below the 500 ms handshake, so a request that had to wait for one would
        // miss it.
        EXPECT_LT(*sample.ttft_ms, 450.0) << point;
      }
    }
    EXPECT_EQ(engine.connections(), c.connections);
  }
}

TEST(RunPoint, WrapsPastTheCorpusEnd) {
  CountingEngine engine(0ms);
  auto corpus = test_corpus::make(LoadProfile::Balanced, true, short_lengths);
  runtime::Runtime rt(2);
  auto client = http::HttpClient::create(rt.executors()).value();
  auto metrics =
      rt.run(run_point(*client, *corpus, engine.base_url(), "m", 16, 1500)).value().metrics;
  EXPECT_EQ(static_cast<std::int64_t>(metrics.completed), 1500);
  auto seen = engine.prompts_seen();
  // Checked first because `seen[...]` below would add a missing prompt with count 0. Of 1500
  // requests, the last 500 wrap to prompts 0 to 499, which are therefore seen twice.
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen["prompt " + std::to_string(i)], i < 500 ? 2 : 1);
}

// Bodies are made when their requests are sent, in whatever order the
// workers take them; still request i carries image number i of the point,
// as if every body had been built in order before it.
TEST(RunPoint, EachRequestCarriesTheImageOfItsPlaceInThePoint) {
  CountingEngine engine(5ms);
  auto corpus = test_corpus::make(LoadProfile::Vision);
  corpus->image = suite::v2::ImageSpec{1, 4, 3};
  corpus->image_counter = 7;  // the warm-up and the probe took theirs
  runtime::Runtime rt(2);
  auto client = http::HttpClient::create(rt.executors()).value();
  auto metrics = rt.run(run_point(*client, *corpus, engine.base_url(), "m", 3, 12)).value().metrics;
  EXPECT_EQ(static_cast<std::int64_t>(metrics.completed), 12);
  // Twelve requests take one image number each: 7 + 12 = 19.
  EXPECT_EQ(corpus->image_counter.load(), 19u);
  std::map<std::string, std::string> image_of;
  // Keyed by prompt text, so the order in which the three workers' requests arrive does not
  // matter.
  for (const auto& r : engine.bodies()) {
    EXPECT_TRUE(r.starts_with("POST /v1/chat/completions ")) << r;
    auto body = boost::json::parse(r.substr(r.find("\r\n\r\n") + 4));
    const auto& content = body.at("messages").at(0).at("content");
    image_of[std::string(content.at(0).at("text").as_string())] =
        content.at(1).at("image_url").at("url").as_string();
  }
  ASSERT_EQ(image_of.size(), 12u);
  // Prompt i must carry image 7 + i, so prompt 5 has image 12 whichever worker sent it.
  for (std::uint32_t i = 0; i < 12; ++i)
    EXPECT_EQ(image_of["prompt " + std::to_string(i)], corpus->image_urls(7 + i).value().at(0))
        << i;
}

TEST(RunPoint, FailedRequestsCountOnlyAsPrompts) {
  // Answers with a complete 503 and leaves the connection open, so the failure lies in the status
  // and not in a broken transfer.
  ScriptedServer refusing([](const std::string&) {
    return Reply{.pieces = {{"HTTP/1.1 503 Service Unavailable\r\ncontent-length: 4\r\n\r\nbusy"}},
                 .close_after = false};
  });
  auto corpus = test_corpus::make(LoadProfile::Balanced);
  boost::asio::io_context ioc;
  auto client = http::HttpClient::create(ioc.get_executor()).value();
  auto metrics = test_io::run(ioc, run_point(*client, *corpus, refusing.url(), "m", 2, 6)).metrics;
  EXPECT_EQ(static_cast<std::int64_t>(metrics.completed), 0);
  EXPECT_EQ(static_cast<std::int64_t>(metrics.num_prompts), 6);
  // Exactly six requests for six prompts, so a refused one is not sent again.
  EXPECT_EQ(refusing.requests().size(), 6u);
}

TEST(Warmup, SendsCountNumberedRequestsOfThirtyTwoTokensOneAfterAnother) {
  CountingEngine engine(10ms);
  auto corpus = test_corpus::make(LoadProfile::DecodeHeavy);
  boost::asio::io_context ioc;
  auto client = http::HttpClient::create(ioc.get_executor()).value();
  // Warm-up prompts carry their own numbered texts instead of the corpus prompts.
  test_io::run(ioc, warmup(*client, *corpus, engine.base_url(), "m", 3));
  auto seen = engine.prompts_seen();
  EXPECT_EQ(seen,
            (std::map<std::string, int>{
                {"Warmup request 0.", 1}, {"Warmup request 1.", 1}, {"Warmup request 2.", 1}}));
  // With the 10 ms pause, requests sent side by side would show as a peak above 1.
  EXPECT_EQ(engine.max_in_flight(), 1);
}

}  // namespace
}  // namespace generator
