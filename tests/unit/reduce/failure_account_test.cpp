/*
 * Checks what is concluded from a point's request samples once some of them failed: the printed
 * failure line, the hint about the API key, whether a failure came before a connection, and
 * whether the engine stopped answering. Small builders make one sample per outcome, and times()
 * and join() string them into runs. Order matters in those runs, because ties in the failure line
 * and the verdict on a stopped engine both depend on it.
 */
#include "reduce/failure_account.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reduce {
namespace {

using records::FailureStage;
using records::RequestSample;

RequestSample ok() {
  RequestSample s;
  s.completed = true;
  return s;
}

// The words pass through records::failure_saying(), so its cut at 200 characters applies before
// any line is built from them.
RequestSample failed(FailureStage stage, std::string_view words) {
  RequestSample s;
  s.failure = records::failure_saying(stage, words);
  return s;
}

// A refusal as the load generator files it: the body's words, its status.
RequestSample http(std::uint16_t status, std::string_view words) {
  RequestSample s = failed(FailureStage::http_status, words);
  s.failure->status = status;
  return s;
}

// A time to first token is set because text did arrive; the answer merely ended early. The
// received and expected counts feed the spread in the line.
RequestSample short_of(std::uint32_t received, std::uint32_t expected) {
  RequestSample s = failed(FailureStage::token_count, R"(finish_reason "length")");
  s.ttft_ms = 1.0;
  s.failure->received_tokens = received;
  s.failure->expected_tokens = expected;
  return s;
}

RequestSample resent(RequestSample s) {
  s.resent = 1;
  return s;
}

std::vector<RequestSample> times(std::size_t n, const RequestSample& s) {
  return std::vector<RequestSample>(n, s);
}

// Keeps the parts in the order given, which the cases on ties and on a last run of failures rely
// on.
std::vector<RequestSample> join(std::vector<std::vector<RequestSample>> parts) {
  std::vector<RequestSample> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(PointFailureLine, GroupsMostFrequentFirstAndEscapesTheServersWords) {
  struct Case {
    const char* name;
    std::vector<RequestSample> samples;
    std::optional<std::string> line;
  };
  // A kind is a stage with its status and words; beyond three kinds the rest are only counted, so
  // five kinds end in "2 more kinds". Short stops of 12 and 40 tokens still share one kind and
  // show their range. In the long message 14 characters precede the z's, so the cut at 200 leaves
  // 186 of them: it counts characters before escaping lengthens them. The literal is split before
  // "40" because a hex escape would otherwise swallow those digits.
  const std::vector<Case> cases = {
      {"nothing failed", times(3, ok()), std::nullopt},
      {"one kind",
       join({times(92, ok()), times(8, http(500, "failed to find free space in the KV cache"))}),
       "[bench] point c=8: 8 of 100 requests failed: 8 \xC3\x97 HTTP 500 \"failed to find free "
       "space in the KV cache\""},
      {"statuses apart, most frequent first",
       join({times(1, http(400, "too long")), times(2, http(422, "bad field")),
             times(3, http(503, "Service Unavailable"))}),
       "[bench] point c=8: 6 of 6 requests failed: 3 \xC3\x97 HTTP 503 \"Service Unavailable\"; "
       "2 \xC3\x97 HTTP 422 \"bad field\"; 1 \xC3\x97 HTTP 400 \"too long\""},
      {"more than three kinds; ties keep their order",
       join({times(1, failed(FailureStage::connect, "Connection refused")),
             times(2, failed(FailureStage::stream_broken, "the stream ended before any text")),
             times(1, failed(FailureStage::first_token_timeout, "no text")),
             times(1, failed(FailureStage::resolve, "Host not found")),
             times(1, failed(FailureStage::tls, "certificate verify failed"))}),
       "[bench] point c=8: 6 of 6 requests failed: 2 \xC3\x97 stream broken \"the stream ended "
       "before any text\"; 1 \xC3\x97 connect \"Connection refused\"; 1 \xC3\x97 first-token "
       "time-out \"no text\"; 2 more kinds"},
      {"descriptor exhaustion is the harness's",
       join({times(3, ok()), times(2, failed(FailureStage::descriptors, "Too many open files"))}),
       "[bench] point c=8: 2 of 5 requests failed: 2 \xC3\x97 harness out of file descriptors "
       "\"Too many open files\""},
      {"short stops with their spread",
       join({times(1, short_of(12, 256)), times(1, short_of(40, 256)), times(1, ok())}),
       "[bench] point c=8: 2 of 3 requests failed: 2 \xC3\x97 short stop: 12\xE2\x80\x93"
       "40 of 256 tokens, finish_reason \"length\""},
      {"terminal controls, quotes and a long message",
       times(2, failed(FailureStage::stream_broken,
                       "a\"b\\c\x1b]0;x\x07\xC2\x9B\xE2\x80\xAE\xFF" + std::string(300, 'z'))),
       "[bench] point c=8: 2 of 2 requests failed: 2 \xC3\x97 stream broken \"a\\\"b\\\\c\\u001b]0;"
       "x\\u0007\\u009b\\u202e\\xff" +
           std::string(186, 'z') + "\xE2\x80\xA6\""},
      {"resent requests that completed", join({times(2, resent(ok())), times(3, ok())}),
       "[bench] point c=8: 2 requests resent on a new connection"},
      {"one resent request among failures",
       join({times(1, resent(ok())), times(2, failed(FailureStage::response, "reset"))}),
       "[bench] point c=8: 2 of 3 requests failed: 2 \xC3\x97 response \"reset\"; 1 request "
       "resent on a new connection"},
  };
  // The 8 is the concurrency shown as "c=8"; the number of requests comes from the samples. No
  // failure and no resend gives nullopt, not an empty line.
  for (const auto& c : cases) EXPECT_EQ(point_failure_line(8, c.samples), c.line) << c.name;
}

TEST(ApiKeyHint, NamesTheKeyOnlyForAnUnauthorizedAnswer) {
  struct Case {
    const char* name;
    std::vector<RequestSample> samples;
    bool key_set;
    std::optional<std::string> line;
  };
  // A single 401 among completed requests is enough for the hint, and key_set picks between "asks
  // for" and "refused". A 403 gives no hint, since it doesn't say that the key is missing or
  // wrong.
  const std::vector<Case> cases = {
      {"no key sent", join({times(1, ok()), times(2, http(401, "unauthorized"))}), false,
       "[bench] the engine answered HTTP 401 Unauthorized: it asks for an API key; set "
       "OPENAI_API_KEY to it"},
      {"a key refused", times(1, http(401, "invalid api key")), true,
       "[bench] the engine answered HTTP 401 Unauthorized: it refused the API key in "
       "OPENAI_API_KEY"},
      {"another refusal", times(3, http(403, "forbidden")), false, std::nullopt},
      {"nothing refused", times(3, ok()), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api_key_hint(c.samples, c.key_set), c.line);
  }
}

TEST(FailedBeforeConnection, OnlyTheStagesBeforeAConnectionCarriesTheRequest) {
  // The stage name goes into the message because the loop would otherwise not tell which stage
  // broke the expectation.
  for (auto stage :
       {FailureStage::invalid_url, FailureStage::resolve, FailureStage::connect, FailureStage::tls})
    EXPECT_TRUE(failed_before_connection(failed(stage, ""))) << stage_name(stage);
  for (auto stage :
       {FailureStage::write, FailureStage::response, FailureStage::http_status,
        FailureStage::first_token_timeout, FailureStage::stream_broken, FailureStage::token_count})
    EXPECT_FALSE(failed_before_connection(failed(stage, ""))) << stage_name(stage);
  // Running out of descriptors is the harness's own trouble, so it doesn't count as a failure to
  // connect, even though the request may never have left.
  EXPECT_FALSE(failed_before_connection(failed(FailureStage::descriptors, "")));
  EXPECT_FALSE(failed_before_connection(ok()));
}

TEST(EngineStoppedAnswering, ALastRunOfUnansweredRequestsAfterCompletedOnes) {
  const RequestSample refused = failed(FailureStage::connect, "Connection refused");
  RequestSample cut = failed(FailureStage::stream_broken, "closed");
  // failure_saying() is given only a stage and words, so the sample is marked here as lost by the
  // transport. That sets it apart from an error the server itself reported.
  cut.failure->transport = true;
  const RequestSample no_files = failed(FailureStage::descriptors, "Too many open files");
  struct Case {
    const char* name;
    std::vector<RequestSample> samples;
    bool stopped;
  };
  // The verdict needs a completed request first and then an unbroken run of lost ones up to the
  // end. In "died" that run is four long, the cut stream and three refusals; a run of one is not
  // enough. One completed request after the refusals clears the verdict, and an HTTP 500 doesn't
  // count as lost because it is an answer.
  const std::vector<Case> cases = {
      {"died", join({times(5, ok()), times(1, cut), times(3, refused)}), true},
      {"one lost request at the end", join({times(5, ok()), times(1, cut)}), false},
      {"answered again after", join({times(5, ok()), times(3, refused), times(1, ok())}), false},
      {"never answered", times(4, refused), false},
      {"errors the server sent", join({times(5, ok()), times(3, http(500, "x"))}), false},
      {"the harness out of descriptors", join({times(5, ok()), times(3, no_files)}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_stopped_answering(c.samples), c.stopped) << c.name;
}

}  // namespace
}  // namespace reduce
