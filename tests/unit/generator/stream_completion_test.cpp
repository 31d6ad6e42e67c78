#include "generator/stream_completion.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "generator/stream_state.hpp"
#include "support/io_runner.hpp"
#include "support/memory_bound.hpp"
#include "support/scripted_server.hpp"

namespace generator {
namespace {

using namespace std::chrono_literals;
using test_server::chunked_reply;
using test_server::Piece;
using test_server::Reply;
using test_server::ScriptedServer;
using Clock = std::chrono::steady_clock;

std::string text_event(const std::string& text) {
  return "data: {\"choices\":[{\"index\":0,\"text\":\"" + text + "\",\"finish_reason\":null}]}\n\n";
}
std::string finish_event(const std::string& reason) {
  return "data: {\"choices\":[{\"index\":0,\"text\":\"\",\"finish_reason\":\"" + reason +
         "\"}]}\n\n";
}
std::string usage_event(int tokens) {
  return "data: {\"choices\":[],\"usage\":{\"completion_tokens\":" + std::to_string(tokens) +
         "}}\n\n";
}
const std::string done_event = "data: [DONE]\n\n";

const std::string request_body = R"({"max_tokens":3,"model":"m","prompt":"p","stream":true})";

class StreamCompletionTest : public ::testing::Test {
 protected:
  RequestSample stream(const std::string& url, std::uint32_t expected,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    return test_io::run(ioc, stream_completion(*client, url, request_body, expected, limit));
  }

  boost::asio::io_context ioc;
  std::shared_ptr<http::HttpClient> client = http::HttpClient::create(ioc.get_executor()).value();
};

TEST_F(StreamCompletionTest, TimesTokensAsTheirLinesArriveAndEndsAtTheFinishReason) {
  // Events split inside their JSON and across network writes; the server
  // lingers after the finish so that the end instant is visibly the finish.
  const std::string a = text_event("a"), b = text_event("b"), c = text_event("c");
  ScriptedServer server([&](const std::string&) {
    Reply r;
    r.pieces = {{"HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nconnection: close\r\n\r\n"},
                {a.substr(0, 20), 30ms},
                {a.substr(20) + b.substr(0, 5), 30ms},
                {b.substr(5), 40ms},
                {c, 40ms},
                {finish_event("length") + usage_event(3), 10ms},
                {done_event, 200ms}};
    return r;
  });
  auto started = Clock::now();
  RequestSample s = stream(server.url("/v1/completions"), 3);
  double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();

  EXPECT_TRUE(s.completed);
  EXPECT_FALSE(s.short_stop);
  EXPECT_EQ(s.output_tokens, 3u);
  ASSERT_EQ(s.itl_ms.size(), 2u);
  // "a" completes with the second write, "b" with the third, 40 ms apart.
  EXPECT_NEAR(s.itl_ms[0], 40.0, 15.0);
  EXPECT_NEAR(s.itl_ms[1], 40.0, 15.0);
  ASSERT_TRUE(s.ttft_ms && s.e2el_ms && s.tpot_ms);
  // The first text line left the server 60 ms after the head; "b" follows
  // 40 ms later. Under a sanitizer on a busy machine the wake-up alone can
  // take tens of milliseconds, so only the lower side stays tight there.
  EXPECT_GE(*s.ttft_ms, 60.0 - 25.0);
  EXPECT_LT(*s.ttft_ms, 60.0 + (test_support::sanitized_build ? 80.0 : 25.0));
  EXPECT_LT(*s.e2el_ms, elapsed_ms - 150.0);
  EXPECT_FALSE(s.failure);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("POST /v1/completions HTTP/1.1\r\n"));
  EXPECT_NE(requests[0].find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n" + request_body));
}

TEST_F(StreamCompletionTest, RecognisesDoneOnlyInItsExactLowerCaseForm) {
  struct Case {
    std::string done_line;
    bool completed;
  };
  const std::vector<Case> cases = {
      {"data:[DONE]\n", true},   {"  data: [DONE]  \n", true}, {"data: [DONE]\r\n", true},
      {"DATA: [DONE]\n", false}, {"data: [done]\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.done_line);
    ScriptedServer server([&](const std::string&) {
      return chunked_reply({text_event("x"), text_event("y"), c.done_line});
    });
    RequestSample s = stream(server.url("/v1/completions"), 2);
    EXPECT_EQ(s.completed, c.completed);
    EXPECT_EQ(s.output_tokens, 2u);
  }
}

TEST_F(StreamCompletionTest, EveryFailureBecomesASample) {
  struct Case {
    std::string name;
    Reply reply;
    std::optional<std::chrono::milliseconds> limit;
    FailureStage stage;
    bool has_ttft;
  };
  const std::vector<Case> cases = {
      {"never answers", Reply{.pieces = {}, .close_after = true, .never_answer = true}, 200ms,
       FailureStage::first_token_timeout, false},
      {"head but no text before the deadline",
       Reply{.pieces = {{"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"},
                        {"3\r\n: \n\r\n", 2000ms}}},
       200ms, FailureStage::first_token_timeout, false},
      {"2xx stream ends before any text", chunked_reply({": keep-alive\n\n", done_event}),
       std::nullopt, FailureStage::stream_broken, false},
      {"text, then the connection drops",
       Reply{.pieces = {{"HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n"},
                        {text_event("a") + text_event("b")}}},
       std::nullopt, FailureStage::stream_broken, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const std::string&) { return c.reply; });
    auto started = Clock::now();
    RequestSample s = stream(server.url("/v1/completions"), 8, c.limit);
    auto elapsed = Clock::now() - started;
    EXPECT_FALSE(s.completed);
    ASSERT_TRUE(s.failure);
    EXPECT_EQ(s.failure->stage, c.stage);
    EXPECT_EQ(s.ttft_ms.has_value(), c.has_ttft);
    EXPECT_FALSE(s.http_status().has_value());
    if (s.timed_out()) {
      // The limit plus its half-second grace, not the three-minute wait.
      EXPECT_GE(elapsed, 690ms);
      EXPECT_LT(elapsed, 1500ms);
    }
  }
}

TEST_F(StreamCompletionTest, TransportFailuresLeaveEverythingEmpty) {
  // A port nobody listens on: bind one, note it, let it go.
  std::string closed_port;
  {
    ScriptedServer gone([](const std::string&) { return Reply{}; });
    closed_port = gone.url("/v1/completions");
  }
  const std::vector<std::pair<std::string, FailureStage>> cases = {
      {closed_port, FailureStage::connect},
      {"not a url", FailureStage::invalid_url},
      {"ftp://127.0.0.1/v1/completions", FailureStage::invalid_url},
      {"http://no-such-host.invalid/v1/completions", FailureStage::resolve}};
  for (const auto& [url, stage] : cases) {
    SCOPED_TRACE(url);
    RequestSample s = stream(url, 4, 1000ms);
    ASSERT_TRUE(s.failure);
    EXPECT_EQ(s.failure->stage, stage);
    EXPECT_FALSE(s.completed || s.short_stop);
    EXPECT_FALSE(s.failure->status || s.ttft_ms || s.e2el_ms);
    EXPECT_EQ(s.output_tokens, 0u);
  }
}

TEST_F(StreamCompletionTest, KeepsTheFirst4096BytesOfAnErrorBody) {
  std::string body(10000, 'x');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  ScriptedServer server([&](const std::string&) {
    return Reply{.pieces = {{"HTTP/1.1 404 Not Found\r\ncontent-length: 10000\r\n\r\n"},
                            {body.substr(0, 3000)},
                            {body.substr(3000), 20ms}}};
  });
  RequestSample s = stream(server.url("/v1/completions"), 4);
  EXPECT_FALSE(s.completed);
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->stage, FailureStage::http_status);
  EXPECT_EQ(s.failure->status, std::optional<std::uint16_t>(404));
  EXPECT_EQ(s.failure->body, body.substr(0, 4096));
  // The account's words: the first 200 characters of a body that is no error document.
  EXPECT_EQ(s.failure->message, body.substr(0, 200) + "\xE2\x80\xA6");
}

TEST_F(StreamCompletionTest, ErrorBodyCutInsideACharacterEndsInAReplacement) {
  // 4095 ASCII bytes and a two-byte character: the cut leaves half of it.
  std::string body = std::string(4095, ' ') + "\xC3\xA9 tail";
  ScriptedServer server([&](const std::string&) {
    return Reply{.pieces = {{"HTTP/1.1 500 Internal Server Error\r\ncontent-length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body}}};
  });
  RequestSample s = stream(server.url("/v1/completions"), 4);
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->status, std::optional<std::uint16_t>(500));
  EXPECT_EQ(s.failure->body, std::string(4095, ' ') + "\xEF\xBF\xBD");
  EXPECT_EQ(s.failure->message, "\xEF\xBF\xBD");
}

TEST_F(StreamCompletionTest, AKeptConnectionCarriesTheNextRequest) {
  ScriptedServer server([&](const std::string&) {
    return chunked_reply({text_event("a"), finish_event("length"), done_event});
  });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(stream(server.url("/v1/completions"), 1).completed);
  EXPECT_EQ(server.accepted(), 1);
}

TEST_F(StreamCompletionTest, AConnectionTheServerClosedWhileIdleIsReplaced) {
  // Keep-alive by its headers, but closed right after each answer.
  ScriptedServer server([&](const std::string&) {
    return chunked_reply({text_event("a"), finish_event("length"), done_event},
                         /*close_after=*/true);
  });
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(stream(server.url("/v1/completions"), 1).completed);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(server.accepted(), 3);
}

// A kept connection that ends before one byte of an answer was closed by
// the server under the request (its count or idle time ran out as the
// request crossed it): the request goes out once more on a new connection.
// A second such end fails it without a third try, and a connection that
// ends after the answer began fails it at once, since the server took it.
TEST_F(StreamCompletionTest, ARequestWhoseKeptConnectionEndsUnansweredIsResentOnce) {
  const Reply answer = chunked_reply({text_event("a"), finish_event("length"), done_event});
  Reply reset = answer;
  reset.reset = true;
  Reply cut_after_head;
  cut_after_head.pieces = {{"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"}};
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // to the 2nd, 3rd, ... request; the 1st is answered
    std::optional<FailureStage> failure;
    std::uint8_t resent;
    std::size_t requests_seen;
  };
  const std::vector<Case> cases = {
      {"reset once, unanswered", {reset, answer}, std::nullopt, 1, 3},
      {"reset on the new connection too", {reset, reset}, FailureStage::response, 1, 3},
      {"closed after the head of the answer", {cut_after_head}, FailureStage::stream_broken, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> served{0};
    ScriptedServer server([&](const std::string&) {
      const std::size_t n = served++;
      return n == 0 ? answer : c.replies.at(std::min(n - 1, c.replies.size() - 1));
    });
    EXPECT_TRUE(stream(server.url("/v1/completions"), 1).completed);
    RequestSample s = stream(server.url("/v1/completions"), 1);
    EXPECT_EQ(s.completed, !c.failure);
    EXPECT_EQ(s.resent, c.resent);
    EXPECT_EQ(s.failure ? std::optional(s.failure->stage) : std::nullopt, c.failure);
    EXPECT_EQ(server.requests().size(), c.requests_seen);
  }
}

// The server reset the kept connection before the request was written
// whole: it cannot have acted on it, so it goes out again on a new
// connection, and its time starts at that send, not at the lost one.
TEST_F(StreamCompletionTest, ARequestCutOffBeforeItWentOutWholeIsResentAndTimedFromThere) {
  constexpr auto held = 500ms;
  ScriptedServer server(
      [&](const std::string&) {
        return chunked_reply({text_event("a"), finish_event("length"), done_event});
      },
      test_server::Options{.reset_at_head_of = 2, .reset_pause = held});
  EXPECT_TRUE(stream(server.url("/v1/completions"), 1).completed);
  // Far more than the socket buffers hold, so the write is still going on
  // when the reset comes.
  const std::string big = R"({"max_tokens":1,"model":"m","prompt":")" +
                          std::string(16u << 20, 'p') + R"(","stream":true})";
  const auto started = Clock::now();
  RequestSample s = test_io::run(
      ioc, stream_completion(*client, server.url("/v1/completions"), big, 1, std::nullopt));
  const std::chrono::duration<double, std::milli> elapsed = Clock::now() - started;
  EXPECT_TRUE(s.completed);
  EXPECT_EQ(s.resent, 1);
  ASSERT_TRUE(s.ttft_ms);
  // The lost attempt lasted at least as long as the server held it.
  EXPECT_LE(*s.ttft_ms, (elapsed - held).count());
  EXPECT_EQ(server.accepted(), 2);
}

TEST_F(StreamCompletionTest, FramingThatNeverEndsFailsTheRequestWithoutGrowing) {
  const std::string flood(4 * 1024 * 1024, '0');
  const std::string head = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"endless header field", "HTTP/1.1 200 OK\r\nx-filler: " + flood},
      {"endless chunk size", head + flood},
      {"endless chunk extension", head + "1;ext=" + flood},
      {"endless trailer", head + "0\r\nx-trailer: " + flood},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    ScriptedServer server([&](const std::string&) { return Reply{.pieces = {{bytes}}}; });
    auto started = Clock::now();
    RequestSample s = stream(server.url("/v1/completions"), 4);
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_FALSE(s.completed || s.timed_out());
    ASSERT_TRUE(s.failure);
    EXPECT_FALSE(s.failure->message.empty());
  }
}

// A server that does not stop is cut off: after more text events than the
// request asked for (and their slack), or when the request's whole duration
// passes its bound although every wait was kept short. Either way the
// request fails at once, says why, and its connection is not kept.
TEST_F(StreamCompletionTest, AStreamThatDoesNotEndIsCutOff) {
  struct Case {
    const char* name;
    Reply reply;
    std::uint32_t expected;
    std::optional<std::chrono::milliseconds> limit;
    std::string message;
    std::chrono::milliseconds at_least, at_most;
  };
  Reply endless = chunked_reply(std::vector<std::string>(20000, text_event("t")));
  endless.pieces.pop_back();  // no last chunk either
  // First text at once, then a comment byte every 100 ms: far under every
  // wait. A time limit of 0 gives a 0.5 s first-token deadline, and one
  // expected token one more second.
  Reply trickle = chunked_reply({text_event("a")});
  trickle.pieces.pop_back();
  for (int i = 0; i < 100; ++i) trickle.pieces.push_back({"2\r\n:\n\r\n", 100ms});
  const std::vector<Case> cases = {
      {"endless text", endless, 8, std::nullopt, "the engine sent more than 8 tokens", 0ms, 5s},
      {"trickle", trickle, 1, 0ms, "the request ran past its 1 s bound", 1400ms, 3s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const std::string&) { return c.reply; });
    const auto started = Clock::now();
    RequestSample s = stream(server.url("/v1/completions"), c.expected, c.limit);
    EXPECT_GE(Clock::now() - started, c.at_least);
    EXPECT_LT(Clock::now() - started, c.at_most);
    EXPECT_FALSE(s.completed || s.timed_out());
    EXPECT_TRUE(s.ttft_ms);
    EXPECT_LE(s.itl_ms.size(), c.expected + StreamState::token_slack);
    ASSERT_TRUE(s.failure);
    EXPECT_EQ(s.failure->stage, FailureStage::stream_broken);
    EXPECT_EQ(s.failure->message, c.message);
    EXPECT_FALSE(s.failure->from_server);
  }
}

TEST(RequestBound, IsTheFirstTokenDeadlinePlusASecondPerToken) {
  const Clock::time_point deadline = Clock::time_point{} + 180s;
  EXPECT_EQ(request_bound(deadline, 0), deadline);
  EXPECT_EQ(request_bound(deadline, 256), deadline + 256s);
}

TEST_F(StreamCompletionTest, InterimHeadsAreSkippedAndEachAnswerGoesToItsRequest) {
  // Answer n carries n tokens, behind interim heads; a client that took an
  // interim head for the answer would leave the real one to the next request.
  int n = 0;
  ScriptedServer server([&](const std::string&) {
    ++n;
    Reply r = chunked_reply(
        n == 1 ? std::vector<std::string>{text_event("a"), done_event}
               : std::vector<std::string>{text_event("a"), text_event("b"), done_event});
    r.pieces.insert(r.pieces.begin(), {"HTTP/1.1 100 Continue\r\n\r\n"
                                       "HTTP/1.1 103 Early Hints\r\nlink: </x>\r\n\r\n"});
    return r;
  });
  EXPECT_TRUE(stream(server.url("/v1/completions"), 1).completed);
  EXPECT_TRUE(stream(server.url("/v1/completions"), 2).completed);
  EXPECT_EQ(server.accepted(), 1);
}

TEST(FirstTokenDeadline, IsTheLimitPlusGraceButNeverBeyondThreeMinutes) {
  struct Case {
    std::optional<std::chrono::milliseconds> limit;
    std::chrono::milliseconds wait;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 180000ms},
      {200ms, 700ms},
      {0ms, 500ms},
      {-5ms, 500ms},
      {179400ms, 179900ms},
      {179600ms, 180000ms},
      {std::chrono::milliseconds::max(), 180000ms},
  };
  const Clock::time_point t0{};
  for (const auto& c : cases) EXPECT_EQ(first_token_deadline(t0, c.limit), t0 + c.wait);
}

}  // namespace
}  // namespace generator
