/*
 * Checks the probe in two layers. First, hand-built RequestSample values go straight into
 * judge_probe, probe_failure_line and probe_worth_retrying, which pins down each verdict without a
 * network. Then RunProbeTest sends real HTTP requests through run_probe to a ScriptedServer and
 * checks that verdicts, retries and the deadline hold end to end. A ProbeOutcome has three forms
 * that the tests keep apart: an error, a success with no report inside, and a success holding a
 * ProbeReport. The outer level has to be checked before the inner one is read.
 */
#include "generator/probe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "generator/error_words.hpp"
#include "support/io_runner.hpp"
#include "support/scripted_server.hpp"
#include "support/test_corpus.hpp"

namespace generator {
namespace {

using namespace std::chrono_literals;
using test_server::Reply;
using test_server::ScriptedServer;

// In these cases 404 and 405 settle the matter whatever the body says, and 404 does so even
// without one. A 400 needs both a word for the subject and a word of refusal: "image too large"
// names the subject but refuses nothing, so it stays false. Letter case does not matter, as the
// 415 case shows. Under 500, 401, 200 or no status at all, even the full refusal text is not
// enough.
TEST(ExplicitVisionUnavailable, JudgesStatusAndBody) {
  struct Case {
    std::optional<std::uint16_t> status;
    std::optional<std::string> body;
    bool unavailable;
  };
  const std::string refusal = "The model does not support image input";
  const std::vector<Case> cases = {
      {std::nullopt, refusal, false},
      {404, std::nullopt, true},
      {405, "anything", true},
      {400, refusal, true},
      {415, "VISION is UNSUPPORTED here", true},
      {422, "multimodal input not available", true},
      {400, "image too large", false},        // subject without refusal
      {400, "feature not supported", false},  // refusal without subject
      {400, std::nullopt, false},
      {500, refusal, false},
      {401, refusal, false},
      {200, refusal, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.value_or("<none>"));
    EXPECT_EQ(explicit_vision_unavailable(c.status, c.body), c.unavailable)
        << (c.status ? *c.status : 0);
  }
}

// Fractions are cut, not rounded: 10000.9 gives 10000 ms and 0.4 gives 0 ms. Converting NaN or an
// out-of-range double to an integer is undefined in C++, so those inputs need a defined result of
// their own; NaN comes out as zero, like a negative limit.
TEST(ProbeTimeLimit, DropsTheFractionAndNegatives) {
  struct Case {
    double ms;
    std::chrono::milliseconds limit;
  };
  const std::vector<Case> cases = {
      {30000.0, 30000ms}, {10000.9, 10000ms}, {0.4, 0ms}, {-5.0, 0ms}, {std::nan(""), 0ms},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_time_limit(c.ms), c.limit) << c.ms;
  // Infinity must become a long limit. Falling to zero as NaN does would turn "no limit" into an
  // immediate timeout.
  EXPECT_GT(probe_time_limit(std::numeric_limits<double>::infinity()), 180000ms);
}

// The gaps are 1, 2, up to tokens - 1, one fewer than the tokens, so a mean is easy to predict:
// six tokens give 1 to 5, whose mean is 3.0. With 0 or 1 tokens the list stays empty.
RequestSample completed_sample(std::uint32_t tokens) {
  RequestSample s;
  s.completed = true;
  s.ttft_ms = 12.5;
  s.output_tokens = tokens;
  for (std::uint32_t i = 1; i < tokens; ++i) s.itl_ms.push_back(static_cast<double>(i));
  return s;
}

// A refusal as stream_completion files it.
RequestSample refused(std::uint16_t status, std::string body) {
  RequestSample s;
  // The words have to be taken before the body is moved into the failure below.
  s.failure = records::failure_saying(FailureStage::http_status, error_words(body));
  s.failure->status = status;
  // The whole body is kept beside its words because a verdict can depend on text the words leave
  // out, such as a refusal that stands only in a "param" field.
  s.failure->body = std::move(body);
  return s;
}

// Sets neither status nor body. Tests add the transport or from_server flag, or the figures of a
// partly received text, where the rule under test depends on them.
RequestSample failed(FailureStage stage, std::string_view words) {
  RequestSample s;
  s.failure = records::failure_saying(stage, words);
  return s;
}

// The cases fix which rule wins. A completed sample gives a report. An HTTP refusal is an error,
// unless images were sent and the refusal is about images, which gives a report marked
// vision_unavailable. A missed first-token deadline gives a report marked timed_out. A stream that
// ended after the head but before any text gives a report without figures. A failure before the
// head, or a break after some text, gives a success with no report.
TEST(JudgeProbe, FirstMatchingRuleDecides) {
  const std::string image_refusal = "  this model does not support image input\n";
  const RequestSample timed_out =
      failed(FailureStage::first_token_timeout, "no response head before the deadline");
  RequestSample broke_after_text =
      failed(FailureStage::stream_broken, "the stream ended without a finish reason");
  // A first-token time and a token count exist here, yet no report may come out, since figures
  // from a broken answer would pass for a full measurement.
  broke_after_text.ttft_ms = 5.0;
  broke_after_text.output_tokens = 3;
  // A handshake that outlived the probe's deadline is still a transport failure.
  const RequestSample tls_past_deadline = failed(FailureStage::tls, "handshake timed out");
  // The connection closed after a 200 head: the engine took the request and
  // gave no text.
  RequestSample cut_after_head =
      failed(FailureStage::stream_broken, "the server closed the connection before a finish");
  // The flag must not pull this case into the group of transport failures that get no report: with
  // stage stream_broken and no text, the verdict is still a report without figures.
  cut_after_head.failure->transport = true;
  // A head came in time, its text did not.
  const RequestSample no_text_in_time =
      failed(FailureStage::first_token_timeout, "no text before the first-token deadline");
  const RequestSample ended_without_text =
      failed(FailureStage::stream_broken, "the stream ended before any text");
  // These 318 characters must all reach the error text, so the message cannot be built from a
  // shortened copy of the words.
  const std::string long_words = "the model refuses " + std::string(300, 'x');

  struct Case {
    std::string name;
    RequestSample sample;
    bool with_images;
    // Expected outcome: an error text, no report, or a report.
    std::optional<std::string> error;
    // With no error set, false means a success whose inner optional is empty. The value is not
    // looked at when an error is expected.
    bool report;
    // The table fills this by position: first-token time, mean gap, output tokens, timed_out,
    // vision_unavailable.
    records::ProbeReport expected{};
  };
  // The first two cases sit on either side of the threshold for a mean gap. Five tokens leave four
  // gaps and get no mean; six leave five gaps and get (1 + 2 + 3 + 4 + 5) / 5 = 3.0.
  const std::vector<Case> cases = {
      {"five tokens: no mean gap", completed_sample(5), false, std::nullopt, true,
       records::ProbeReport{12.5, std::nullopt, 5, false, false}},
      {"six tokens: mean gap", completed_sample(6), false, std::nullopt, true,
       records::ProbeReport{12.5, 3.0, 6, false, false}},
      {"image refusal with images", refused(400, image_refusal), true, std::nullopt, true,
       records::ProbeReport{std::nullopt, std::nullopt, 0, false, true}},
      {"image refusal without images", refused(400, image_refusal), false,
       "probe request failed with HTTP 400: this model does not support image input", false},
      {"404 with images", refused(404, "whatever"), true, std::nullopt, true,
       records::ProbeReport{std::nullopt, std::nullopt, 0, false, true}},
      {"500 with images", refused(500, image_refusal), true,
       "probe request failed with HTTP 500: this model does not support image input", false},
      {"status without body", refused(502, ""), false,
       "probe request failed with HTTP 502: ", false},
      {"no first token", timed_out, false, std::nullopt, true,
       records::ProbeReport{std::nullopt, std::nullopt, 0, true, false}},
      {"JSON error body: its message", refused(503, R"({"error":{"message":"loading model"}})"),
       false, "probe request failed with HTTP 503: loading model", false},
      {"words past the account's cut, whole", refused(400, R"({"detail":")" + long_words + "\"}"),
       false, "probe request failed with HTTP 400: " + long_words, false},
      {"an image refusal past the words",
       refused(400, R"({"message":"bad request","param":"image input is not supported"})"), true,
       std::nullopt, true, records::ProbeReport{std::nullopt, std::nullopt, 0, false, true}},
      {"transport failure", failed(FailureStage::response, "end of stream"), true, std::nullopt,
       false},
      {"transport failure past the deadline", tls_past_deadline, false, std::nullopt, false},
      {"harness out of descriptors", failed(FailureStage::descriptors, "Too many open files"),
       false, std::nullopt, false},
      {"closed after the head", cut_after_head, false, std::nullopt, true,
       records::ProbeReport{std::nullopt, std::nullopt, 0, false, false}},
      {"ended cleanly without text", ended_without_text, false, std::nullopt, true,
       records::ProbeReport{std::nullopt, std::nullopt, 0, false, false}},
      {"first-token deadline after the head", no_text_in_time, false, std::nullopt, true,
       records::ProbeReport{std::nullopt, std::nullopt, 0, true, false}},
      {"text, then broken", broke_after_text, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeOutcome outcome = judge_probe(c.sample, c.with_images);
    if (c.error) {
      // A failed ASSERT returns from the whole test, so later cases do not run. Here it also keeps
      // error() from being called on a success.
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), error::BenchError::no_measurable_response(*c.error));
      continue;
    }
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->has_value(), c.report);
    if (!c.report) continue;
    // The first star opens the outcome, the second the optional inside it; both levels were
    // asserted above.
    const records::ProbeReport& r = **outcome;
    EXPECT_EQ(r.ttft_ms, c.expected.ttft_ms);
    EXPECT_EQ(r.mean_itl_ms, c.expected.mean_itl_ms);
    EXPECT_EQ(r.output_tokens, c.expected.output_tokens);
    EXPECT_EQ(r.timed_out, c.expected.timed_out);
    EXPECT_EQ(r.vision_unavailable, c.expected.vision_unavailable);
  }
}

// A line is due in two situations: the outcome is empty, so the line gives the failure and the
// number of attempts, or the outcome is a report without figures and the server itself sent words
// worth showing. Errors, timeouts and completed samples already explain themselves and give
// nullopt.
TEST(ProbeFailureLine, NamesTheFailureOnlyWhereTheOutcomeDoesNot) {
  // Nothing measured: the line is all that says why.
  const RequestSample refused_connect = failed(FailureStage::connect, "Connection refused");
  EXPECT_EQ(
      probe_failure_line(refused_connect, judge_probe(refused_connect, false), 4),
      R"([bench] probe got no measurable response after 4 attempts: connect "Connection refused")");
  // Text had begun, so the outcome is empty and the "no measurable response" wording applies. One
  // attempt also checks the singular form.
  RequestSample broke_after_text = failed(FailureStage::stream_broken, "reset");
  broke_after_text.ttft_ms = 5.0;
  EXPECT_EQ(probe_failure_line(broke_after_text, judge_probe(broke_after_text, false), 1),
            R"([bench] probe got no measurable response after 1 attempt: stream broken "reset")");

  RequestSample no_text = failed(FailureStage::stream_broken, "KV cache\x1b[2J full");
  no_text.failure->from_server = true;
  EXPECT_EQ(probe_failure_line(no_text, judge_probe(no_text, false), 1),
            R"([bench] probe request failed: stream broken "KV cache\u001b[2J full")");

  // Without the server's words the disqualification says it all.
  RequestSample silent_end = no_text;
  silent_end.failure->from_server = false;
  EXPECT_EQ(probe_failure_line(silent_end, judge_probe(silent_end, false), 1), std::nullopt);

  const RequestSample late = failed(FailureStage::first_token_timeout, "no text");
  EXPECT_EQ(probe_failure_line(late, judge_probe(late, false), 1), std::nullopt);
  EXPECT_EQ(probe_failure_line(refused(500, "x"), judge_probe(refused(500, "x"), false), 1),
            std::nullopt);
  EXPECT_EQ(probe_failure_line(completed_sample(3), judge_probe(completed_sample(3), false), 1),
            std::nullopt);
}

// The stage alone does not decide. The first two samples share stream_broken, but one was cut by
// the transport and is sent again, while the other carries the server's own error and is final.
// Among the refusals, 429 and 503 are retried and 500 is not.
TEST(ProbeWorthRetrying, LostAnswersAndBusyRefusals) {
  RequestSample cut = failed(FailureStage::stream_broken, "chunk size line too long");
  cut.failure->transport = true;
  RequestSample server_error = failed(FailureStage::stream_broken, "KV cache full");
  server_error.failure->from_server = true;
  const RequestSample late = failed(FailureStage::first_token_timeout, "");
  const RequestSample out_of_descriptors = failed(FailureStage::descriptors, "Too many open files");
  struct Case {
    const char* name;
    RequestSample sample;
    bool retry;
  };
  const std::vector<Case> cases = {
      {"framing broke", cut, true},
      {"no connection", failed(FailureStage::connect, "Connection refused"), true},
      {"head broken", failed(FailureStage::response, "end of stream"), true},
      {"out of descriptors", out_of_descriptors, true},
      {"429", refused(429, "slow down"), true},
      {"503", refused(503, "loading"), true},
      {"500", refused(500, "boom"), false},
      {"the server's own error event", server_error, false},
      {"first token too late", late, false},
      {"completed", completed_sample(6), false},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_worth_retrying(c.sample), c.retry) << c.name;
}

class RunProbeTest : public ::testing::Test {
 protected:
  ProbeOutcome probe(const std::string& base_url, double limit_ms) {
    return test_io::run(ioc, run_probe(*client, base_url, "m", *corpus, limit_ms, 32));
  }

  std::unique_ptr<corpus::Corpus> corpus = test_corpus::make(suite::v2::LoadProfile::Balanced);
  // The client takes its executor from this context, so the context has to be declared first;
  // members are destroyed in reverse order, which lets the client go before it.
  boost::asio::io_context ioc;
  std::shared_ptr<http::HttpClient> client = http::HttpClient::create(ioc.get_executor()).value();
};

TEST_F(RunProbeTest, SendsTheFirstPromptAndReportsTheAnswer) {
  std::vector<std::string> events;
  // Thirty-two events carry text; the closing event has an empty one and must not raise the token
  // count to 33.
  for (int i = 0; i < 32; ++i)
    events.push_back("data: {\"choices\":[{\"text\":\"t\",\"finish_reason\":null}]}\n\n");
  events.push_back("data: {\"choices\":[{\"text\":\"\",\"finish_reason\":\"length\"}]}\n\n");
  events.push_back("data: [DONE]\n\n");
  ScriptedServer server([&](const std::string&) { return test_server::chunked_reply(events); });

  ProbeOutcome outcome = probe(server.url(), 10000.0);
  ASSERT_TRUE(outcome.has_value() && outcome->has_value());
  EXPECT_EQ((*outcome)->output_tokens, 32u);
  EXPECT_TRUE((*outcome)->ttft_ms && (*outcome)->mean_itl_ms);
  const std::string request = server.requests().at(0);
  // The request is kept as raw bytes. The JSON body starts after the blank line that ends the
  // headers, and the 4 skips that "\r\n\r\n" itself.
  auto body = boost::json::parse(request.substr(request.find("\r\n\r\n") + 4)).as_object();
  EXPECT_EQ(body.at("prompt").as_string(), "first prompt");
  EXPECT_EQ(body.at("max_tokens").to_number<std::int64_t>(), 32);
}

TEST_F(RunProbeTest, ARefusalEndsTheRunAndSilenceTimesOutAtTheLimit) {
  ScriptedServer refusing([](const std::string&) {
    // The spaces and line ending around the text must be gone from the error message, while
    // content-length has to count them.
    const std::string body = " bad request  \r\n";
    return Reply{.pieces = {{"HTTP/1.1 400 Bad Request\r\ncontent-length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body}}};
  });
  ProbeOutcome refused_outcome = probe(refusing.url(), 10000.0);
  ASSERT_FALSE(refused_outcome.has_value());
  EXPECT_EQ(refused_outcome.error().payload, "probe request failed with HTTP 400: bad request");

  ScriptedServer silent([](const std::string&) {
    // It is never_answer that makes this server silent. An empty reply that is merely closed
    // counts as a lost answer and is retried, as the next test shows.
    return Reply{.pieces = {}, .close_after = true, .never_answer = true};
  });
  auto started = std::chrono::steady_clock::now();
  ProbeOutcome silent_outcome = probe(silent.url(), 100.9);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(silent_outcome.has_value() && silent_outcome->has_value());
  EXPECT_TRUE((*silent_outcome)->timed_out);
  // The wait must last at least 590 ms although the limit passed in is 100.9 ms, so the deadline
  // in force is longer than that limit alone. The upper bound catches a probe that hangs or is
  // sent again after a timeout.
  EXPECT_GE(elapsed, 590ms);
  EXPECT_LT(elapsed, 1500ms);
}

TEST_F(RunProbeTest, RetriesBusyAndLostAnswersThenJudgesTheLast) {
  // Shared by the server's handler and the test body, hence atomic. Only the request that finds it
  // at 0 is answered with 503.
  std::atomic<int> sent{0};
  std::vector<std::string> events(32, "data: {\"choices\":[{\"text\":\"t\"}]}\n\n");
  events.push_back("data: {\"choices\":[{\"text\":\"\",\"finish_reason\":\"length\"}]}\n\n");
  ScriptedServer busy_once([&](const std::string&) {
    if (sent++ == 0)
      return Reply{
          .pieces = {{"HTTP/1.1 503 Service Unavailable\r\ncontent-length: 4\r\n\r\nbusy"}}};
    return test_server::chunked_reply(events);
  });
  ProbeOutcome answered = probe(busy_once.url(), 10000.0);
  ASSERT_TRUE(answered.has_value() && answered->has_value());
  EXPECT_EQ((*answered)->output_tokens, 32u);
  // One refusal and one answer: a retry stops at the first answer that is not worth repeating.
  EXPECT_EQ(sent.load(), 2);

  // No head: nothing measured.
  ScriptedServer closing(
      [](const std::string&) { return Reply{.pieces = {}, .close_after = true}; });
  ProbeOutcome lost = probe(closing.url(), 10000.0);
  ASSERT_TRUE(lost.has_value());
  // The outer level is a success and only the inner one is empty, so losing each answer is not an
  // error of the run.
  EXPECT_FALSE(lost->has_value());
  // Four requests are the first sending and three retries, after which the last sample is judged.
  EXPECT_EQ(closing.requests().size(), 4u);

  // A head, then the connection closed: after as many sendings, no first token.
  ScriptedServer cutting([](const std::string&) {
    return Reply{.pieces = {{"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"}}};
  });
  ProbeOutcome cut = probe(cutting.url(), 10000.0);
  ASSERT_TRUE(cut.has_value() && cut->has_value());
  // The report exists but holds no first-token time, and timed_out stays false because the
  // connection was closed, not the deadline missed.
  EXPECT_FALSE((*cut)->ttft_ms);
  EXPECT_FALSE((*cut)->timed_out);
  EXPECT_EQ(cutting.requests().size(), 4u);
}

}  // namespace
}  // namespace generator
