/*
 * Feeds single event-stream lines to a StreamState by hand, with no network, and checks the tally
 * it keeps and the RequestSample it closes with. Lines go in through on_line, a test may then mark
 * how the stream ended with mark_timed_out, mark_broken or cut, and finish comes last because it
 * is called on an rvalue and uses the state up. Lines given an explicit time make the latencies
 * exact numbers; lines without one are stamped from the steady clock. Most tests loop over a table
 * of cases and build a fresh state for each, so nothing carries over between rows.
 */
#include "generator/stream_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator/millis.hpp"

namespace generator {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StreamVerdict, FollowsTheFinishReasonTable) {
  struct Case {
    std::optional<std::string> finish;
    bool done;
    // Tokens counted against tokens asked for; verdict takes both as arguments, so the tally under
    // test holds nothing but the ending.
    std::uint32_t tokens, expected;
    StreamVerdict want;
  };
  // A finish reason is enough without [DONE], while [DONE] without a reason needs the exact count.
  // Too few tokens fail under "length", but under "stop", "eos_token" or "stop_sequence" they are
  // a short stop: 1 of 3 is ShortStop. Zero of 3 still fails, zero of 0 completes, and 4 of 3
  // fails whatever the reason. Reasons match by exact case, so "Stop" fails even with 3 of 3.
  const std::vector<Case> cases = {
      {std::nullopt, false, 3, 3, StreamVerdict::Failed},
      {std::nullopt, true, 3, 3, StreamVerdict::Complete},
      {std::nullopt, true, 2, 3, StreamVerdict::Failed},
      {"length", false, 3, 3, StreamVerdict::Complete},
      {"length", true, 2, 3, StreamVerdict::Failed},
      {"length", true, 4, 3, StreamVerdict::Failed},
      {"stop", false, 3, 3, StreamVerdict::Complete},
      {"stop", true, 1, 3, StreamVerdict::ShortStop},
      {"eos_token", false, 2, 3, StreamVerdict::ShortStop},
      {"stop_sequence", false, 2, 3, StreamVerdict::ShortStop},
      {"stop", true, 0, 3, StreamVerdict::Failed},
      {"stop", true, 4, 3, StreamVerdict::Failed},
      {"stop", true, 0, 0, StreamVerdict::Complete},
      {"abort", true, 3, 3, StreamVerdict::Failed},
      {"Stop", true, 3, 3, StreamVerdict::Failed},
  };
  for (const auto& c : cases) {
    StreamTally t;
    t.finish_reason = c.finish;
    t.saw_done = c.done;
    EXPECT_EQ(t.verdict(c.tokens, c.expected), c.want)
        << c.finish.value_or("none") << " done=" << c.done << " " << c.tokens << "/" << c.expected;
  }
}

// The comparisons are exact, so the expected values repeat the arithmetic step by step: whole
// seconds plus the nanosecond rest over 1e9, then times 1000. Another order of the same operations
// could round differently in the last bit.
TEST(ToMs, SplitsWholeSecondsFromNanoseconds) {
  EXPECT_EQ(to_ms(0ns), 0.0);
  EXPECT_EQ(to_ms(1500ms), 1500.0);
  EXPECT_EQ(to_ms(2s + 1ns), (2.0 + 1.0 / 1e9) * 1000.0);
  EXPECT_EQ(to_ms(123456789ns), (0.0 + 123456789.0 / 1e9) * 1000.0);
}

// One line fed at t0 + at_ms.
struct Line {
  // One line without its line ending; on_line takes lines already split.
  std::string text;
  // Offset from the clock's zero point, which run also passes as the start, so a first text at 10
  // gives a ttft of exactly 10.0.
  int at_ms;
};

std::string text_event(std::string_view text, std::string_view finish = "null") {
  std::string f = finish == "null" ? "null" : "\"" + std::string(finish) + "\"";
  return R"(data: {"choices":[{"index":0,"text":")" + std::string(text) + R"(","finish_reason":)" +
         f + "}]}";
}
// The choices array is empty, so the event carries a count but no text and adds no gap between
// tokens.
std::string usage_event(int tokens) {
  return R"(data: {"choices":[],"usage":{"completion_tokens":)" + std::to_string(tokens) + "}}";
}

// Plays the lines at their set times and closes the state with the same zero point as the
// request's start. The move is required, since finish consumes the state.
RequestSample run(const std::vector<Line>& lines, std::uint32_t expected) {
  const Clock::time_point t0{};
  StreamState state(expected);
  for (const auto& l : lines) state.on_line(l.text, t0 + std::chrono::milliseconds(l.at_ms));
  return std::move(state).finish(t0);
}

TEST(StreamState, ClosesStreamsAsTheirEndingsSay) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::uint32_t expected;
    bool completed, short_stop;
    std::uint32_t tokens;
    // tpot is (e2el - ttft) / (tokens - 1): in the first row (70 - 10) / 2 = 30. With a single
    // token there is nothing to divide by, so it is absent rather than zero.
    std::optional<double> ttft, e2el, tpot;
    // Gaps between text events, not between tokens: one text event with a usage of 5 has no gaps,
    // yet its tpot is (30 - 10) / 4 = 5.
    std::vector<double> itl;
  };
  // The end instant is the first finish reason or [DONE], whichever comes earlier, and the last
  // text if neither came. A usage count overrides the number of text events; without one, "length"
  // is taken to mean that the expected count was reached, so two events with 8 expected report 8
  // tokens.
  const std::vector<Case> cases = {
      {"length with usage, e2el at the finish reason",
       {{text_event("a"), 10},
        {text_event("b"), 30},
        {text_event("c"), 60},
        {text_event("", "length"), 70},
        {usage_event(3), 80},
        {"data: [DONE]", 90}},
       3,
       true,
       false,
       3,
       10.0,
       70.0,
       30.0,
       {20.0, 30.0}},
      {"stop below the expected count is a short stop",
       {{text_event("a"), 10},
        {text_event("b"), 30},
        {text_event("", "stop"), 40},
        {usage_event(2), 50},
        {"data: [DONE]", 60}},
       3,
       true,
       true,
       2,
       10.0,
       40.0,
       30.0,
       {20.0}},
      {"length without usage counts the expected tokens",
       {{text_event("a"), 10}, {text_event("b", "length"), 20}},
       8,
       true,
       false,
       8,
       10.0,
       20.0,
       10.0 / 7.0,
       {10.0}},
      {"no finish reason and no [DONE] fails with timings",
       {{text_event("a"), 10}, {text_event("b"), 25}},
       2,
       false,
       false,
       2,
       10.0,
       25.0,
       15.0,
       {15.0}},
      {"[DONE] alone with the exact count completes",
       {{text_event("a"), 10}, {text_event("b"), 25}, {"data: [DONE]", 40}},
       2,
       true,
       false,
       2,
       10.0,
       40.0,
       30.0,
       {15.0}},
      {"[DONE] before the finish reason ends the answer",
       {{text_event("a"), 10}, {"data: [DONE]", 20}, {text_event("", "length"), 30}},
       1,
       true,
       false,
       1,
       10.0,
       20.0,
       std::nullopt,
       {}},
      {"more tokens than requested fails",
       {{text_event("a"), 10}, {usage_event(5), 20}, {text_event("", "stop"), 30}},
       4,
       false,
       false,
       5,
       10.0,
       30.0,
       5.0,
       {}},
      {"the first finish reason is kept",
       {{text_event("a", "stop"), 10}, {text_event("", "length"), 20}},
       5,
       true,
       true,
       1,
       10.0,
       10.0,
       std::nullopt,
       {}},
      {"a later usage replaces an earlier one",
       {{text_event("a"), 10}, {usage_event(9), 12}, {usage_event(1), 14}, {"data: [DONE]", 20}},
       1,
       true,
       false,
       1,
       10.0,
       20.0,
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestSample s = run(c.lines, c.expected);
    EXPECT_EQ(s.completed, c.completed);
    EXPECT_EQ(s.short_stop, c.short_stop);
    EXPECT_EQ(s.output_tokens, c.tokens);
    EXPECT_EQ(s.ttft_ms, c.ttft);
    EXPECT_EQ(s.e2el_ms, c.e2el);
    // Presence is asserted first because the next step dereferences both values. tpot alone is
    // compared with a tolerance, as 10.0 / 7.0 has no exact double.
    ASSERT_EQ(s.tpot_ms.has_value(), c.tpot.has_value());
    if (c.tpot) {
      EXPECT_DOUBLE_EQ(*s.tpot_ms, *c.tpot);
    }
    EXPECT_EQ(s.itl_ms, c.itl);
    // A short stop counts as completed, so it carries no failure either.
    EXPECT_EQ(s.failure.has_value(), !c.completed);
    EXPECT_FALSE(s.timed_out() || s.http_status());
  }
}

// A finish reason, a usage of 3 and [DONE] would make a complete stream, but without text the
// sample fails, has no timings and reports 0 tokens in spite of the usage. The two rounds differ
// just in the timeout mark, which changes the stage and nothing else checked here.
TEST(StreamState, WithoutTextReportsNoFirstToken) {
  for (bool timed_out : {false, true}) {
    StreamState state(3);
    state.on_line(text_event("", "stop"), Clock::time_point{} + 5ms);
    state.on_line(usage_event(3));
    state.on_line("data: [DONE]");
    EXPECT_FALSE(state.has_text());
    if (timed_out) state.mark_timed_out();
    RequestSample s = std::move(state).finish(Clock::time_point{});
    ASSERT_TRUE(s.failure);
    EXPECT_EQ(s.failure->stage,
              timed_out ? FailureStage::first_token_timeout : FailureStage::stream_broken);
    EXPECT_FALSE(s.completed);
    EXPECT_FALSE(s.ttft_ms || s.e2el_ms || s.tpot_ms);
    EXPECT_EQ(s.output_tokens, 0u);
  }
}

TEST(StreamState, ReadsOnlyWellFormedDataLines) {
  struct Case {
    std::string line;
    bool text, done;
  };
  // Spaces around the line are trimmed, Unicode ones included, but the "data:" prefix and [DONE]
  // must match exactly. One invalid UTF-8 byte discards the whole line, even outside the JSON.
  // Text is taken from the first choice, so "" there hides an "a" in the second, and delta.content
  // is not used when a text key is present, even a null one.
  const std::vector<Case> cases = {
      {"data:[DONE]", false, true},
      {"  data: [DONE]  ", false, true},
      {"data: [DONE]\r", false, true},
      {"\xC2\xA0\xE3\x80\x80"
       "data: [DONE]\xE2\x80\x83",
       false, true},  // Unicode spaces
      {"DATA: [DONE]", false, false},
      {"data: [DONE] x", false, false},
      {"data: [done]", false, false},
      {"data [DONE]", false, false},
      {": data: [DONE]", false, false},
      {"event: data: [DONE]", false, false},
      {"", false, false},
      {R"(data:{"choices":[{"text":"a"}]})", true, false},
      {"\t" + text_event("a") + " \r", true, false},
      {"data: " + std::string(R"({"choices":[{"text":"\u00e9"}]})"), true, false},
      {"data: " + std::string(R"({"choices":[{"text":"é"}]})"), true, false},
      {"data: {\"choices\":[{\"text\":\"\xC3\"}]}", false, false},          // truncated
      {"data: {\"choices\":[{\"text\":\"\xED\xA0\x80\"}]}", false, false},  // surrogate
      {"data: {\"choices\":[{\"text\":\"\xC0\xAF\"}]}", false, false},      // overlong
      {"data: {\"choices\":[{\"text\":\"a\"}]} \xFF", false, false},        // outside the JSON
      {"data: [DONE]\xFF", false, false},
      {R"(data: {"choices":[{"text":"a"}]}})", false, false},
      {R"(data: {"choices":[{"text":"a"},]})", false, false},
      {R"(data: {"choices":[{"text":null,"delta":{"content":"a"}}]})", false, false},
      {R"(data: {"choices":[{"delta":{"content":"a"}}]})", true, false},
      {R"(data: {"choices":[{"text":""},{"text":"a"}]})", false, false},
  };
  for (const auto& c : cases) {
    // The tally adds up over lines, so each line needs its own state for the count to be 0 or 1.
    StreamState state(1);
    state.on_line(c.line);
    EXPECT_EQ(state.has_text(), c.text) << c.line;
    EXPECT_EQ(state.tally().content_events, c.text ? 1u : 0u) << c.line;
    EXPECT_EQ(state.tally().saw_done, c.done) << c.line;
  }
}

TEST(StreamState, CapsUsageAndIgnoresNonIntegers) {
  struct Case {
    std::string value;
    std::optional<std::uint32_t> want;
  };
  // Counts above 32 bits stick at 4294967295 instead of wrapping: 4294967296 would otherwise
  // become 0. A negative, fractional, exponent or quoted value leaves the count absent, which
  // differs from a real 0.
  const std::vector<Case> cases = {
      {"0", 0u},
      {"7", 7u},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"18446744073709551615", 4294967295u},
      {"-1", std::nullopt},
      {"7.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\"7\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    StreamState state(1);
    // There is no choices key here, so usage has to be read without one.
    state.on_line(R"(data: {"usage":{"completion_tokens":)" + c.value + "}}");
    EXPECT_EQ(state.tally().usage_tokens, c.want) << c.value;
  }
}

TEST(StreamState, IgnoresAHostileDeeplyNestedEvent) {
  StreamState state(1);
  // The brackets balance, so the depth of 60000 is the one thing wrong with this event. The text
  // comes before the nested part, so a reader that kept what it had parsed up to there would
  // wrongly count it.
  std::string deep = R"(data: {"choices":[{"text":"a","x":)" + std::string(60000, '[') +
                     std::string(60000, ']') + "}]}";
  state.on_line(deep);
  EXPECT_FALSE(state.has_text());
  // Dropping the event must leave the state usable for the next line.
  state.on_line(text_event("a"));
  EXPECT_TRUE(state.has_text());
}

// Every stream that does not complete says why; the server's words win over
// the reader's own description, and the verdict stays what the table says.
TEST(StreamState, AFailedStreamNamesItsStageAndTheServersWords) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool timed_out;
    std::optional<FailureStage> stage;  // absent: the stream completed
    std::string message;
    // Filled in for token_count failures; the other stages leave both at 0.
    std::uint32_t received = 0, expected = 0;
  };
  // The two error shapes differ: this one is a data line with the message inside an error object,
  // the next has its own "error:" prefix and the message at the top level.
  const std::string vllm_error =
      R"(data: {"error":{"object":"error","message":"KV cache is full","code":500}})";
  const std::string llama_error =
      R"(error: {"code":500,"message":"context shift is disabled","type":"server_error"})";
  // A server error turns a count mismatch into stream_broken: text then [DONE] is token_count with
  // 1 of 5, but with an error line between them the error's words are reported. A timeout keeps
  // its own stage and still takes the server's message.
  const std::vector<Case> cases = {
      {"complete", {text_event("a"), text_event("b", "length")}, false, std::nullopt, ""},
      {"short stop completes", {text_event("a"), text_event("", "stop")}, false, std::nullopt, ""},
      {"no text by the deadline",
       {},
       true,
       FailureStage::first_token_timeout,
       "no text before the first-token deadline"},
      {"ended before any text",
       {"data: [DONE]"},
       false,
       FailureStage::stream_broken,
       "the stream ended before any text"},
      {"vLLM error before any text",
       {vllm_error, "data: [DONE]"},
       false,
       FailureStage::stream_broken,
       "KV cache is full"},
      {"llama.cpp error line after text",
       {text_event("a"), llama_error},
       false,
       FailureStage::stream_broken,
       "context shift is disabled"},
      {"error line that is not JSON",
       {text_event("a"), "error: out of memory"},
       false,
       FailureStage::stream_broken,
       "out of memory"},
      {"the first error counts",
       {vllm_error, llama_error},
       true,
       FailureStage::first_token_timeout,
       "KV cache is full"},
      {"broke after text",
       {text_event("a"), text_event("b")},
       false,
       FailureStage::stream_broken,
       "the stream ended without a finish reason"},
      {"length stop short of the count",
       {text_event("a"), text_event("b", "length"), usage_event(2)},
       false,
       FailureStage::token_count,
       R"(finish_reason "length")",
       2,
       5},
      {"error then a finish",
       {text_event("a"), llama_error, text_event("", "abort")},
       false,
       FailureStage::stream_broken,
       "context shift is disabled"},
      {"llama.cpp error line, then [DONE]",
       {text_event("a"), llama_error, "data: [DONE]"},
       false,
       FailureStage::stream_broken,
       "context shift is disabled"},
      {"done without a finish reason, short",
       {text_event("a"), "data: [DONE]"},
       false,
       FailureStage::token_count,
       "no finish_reason",
       1,
       5},
      {"an error event does not change a complete verdict",
       {text_event("a"), vllm_error, text_event("b", "length")},
       false,
       std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    // Each row asks for 5 tokens. Two text events ending in "length" complete because no usage
    // contradicts them; adding a usage of 2 makes the same stream fail.
    StreamState state(5);
    for (const auto& l : c.lines) state.on_line(l, Clock::time_point{} + 1ms);
    if (c.timed_out) state.mark_timed_out();
    RequestSample s = std::move(state).finish(Clock::time_point{});
    EXPECT_EQ(s.completed, !c.stage) << c.name;
    if (!c.stage) {
      EXPECT_FALSE(s.failure) << c.name;
      continue;
    }
    ASSERT_TRUE(s.failure) << c.name;
    EXPECT_EQ(s.failure->stage, *c.stage) << c.name;
    EXPECT_EQ(s.failure->message, c.message) << c.name;
    // The reader's own descriptions; everything else is the server's words.
    const bool described = c.message.starts_with("no ") || c.message.starts_with("the ") ||
                           c.message.starts_with("finish_reason");
    // The origin is worked out from how the expected message begins, so a new row whose server
    // message starts with "no ", "the " or "finish_reason" would be judged wrongly.
    EXPECT_EQ(s.failure->from_server, !described) << c.name;
    EXPECT_EQ(s.failure->received_tokens, c.received) << c.name;
    EXPECT_EQ(s.failure->expected_tokens, c.expected) << c.name;
  }
}

// An engine may send its expected tokens and a little slack in text events,
// never more: the first event beyond ends the stream as failed, whatever
// follows, and the gaps never grow past the events allowed.
TEST(StreamState, CutsAStreamThatSendsMoreThanItWasAskedFor) {
  struct Case {
    std::uint32_t events;
    // Whether a proper ending follows the events; after a cut it must not rescue the stream.
    bool then_finish;
    bool completed;
  };
  const std::vector<Case> cases = {
      {4, true, true},   // one token-less leading event: counted by usage
      {5, true, true},   // the whole slack
      {6, true, false},  // one more
      {6, false, false}, {5000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.events);
    StreamState state(3);
    for (std::uint32_t i = 0; i < c.events; ++i)
      state.on_line(text_event("t"), Clock::time_point{} + std::chrono::milliseconds(i + 1));
    // Checked before the ending is sent, so the cut has to come from the text events themselves.
    EXPECT_EQ(state.was_cut(), !c.completed);
    if (c.then_finish) {
      state.on_line(text_event("", "length"));
      state.on_line(usage_event(3));
      state.on_line("data: [DONE]");
    }
    RequestSample s = std::move(state).finish(Clock::time_point{});
    EXPECT_EQ(s.completed, c.completed);
    // With 3 tokens asked for, 5 events are allowed and leave at most 4 gaps. The bound holds for
    // 5000 events too, so a runaway stream cannot make the vector grow.
    EXPECT_LE(s.itl_ms.size(), 3u + StreamState::token_slack - 1);
    if (c.completed) continue;
    ASSERT_TRUE(s.failure);
    EXPECT_EQ(s.failure->stage, FailureStage::stream_broken);
    EXPECT_EQ(s.failure->message, "the engine sent more than 3 tokens");
    EXPECT_FALSE(s.failure->from_server);
    // Event i is stamped i + 1 ms, so the first text stays at 1 ms and a cut does not erase it.
    EXPECT_EQ(s.ttft_ms, 1.0);
  }
}

// The reason given first wins over a server error already recorded and over a later reason. The
// last line would have completed the stream with 2 of 2 tokens, so the failure also shows that
// lines after a cut are ignored.
TEST(StreamState, AReasonToCutOutranksEverythingElse) {
  StreamState state(2);
  state.on_line(text_event("a"));
  state.on_line(R"(error: {"message":"late"})");
  state.cut("the request ran past its 182 s bound");
  state.cut("a later reason");
  state.on_line(text_event("b", "length"));  // no longer read
  RequestSample s = std::move(state).finish(Clock::time_point{});
  EXPECT_FALSE(s.completed);
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->stage, FailureStage::stream_broken);
  EXPECT_EQ(s.failure->message, "the request ran past its 182 s bound");
}

// A token that ends in half a UTF-16 pair still counts, and its event's
// finish reason with it.
TEST(StreamState, ReadsALoneSurrogateAsAReplacementCharacter) {
  // A high half alone, a low half alone, a high half before an ordinary escape, two high halves,
  // and an escaped backslash right before the escape, which trips a scan that does not step over
  // escapes in pairs. Raw surrogate bytes, unlike these escapes, make a line unreadable.
  for (const std::string text :
       {R"(\ud83d)", R"(\ude00x)", R"(a\ud83d\u0041)", R"(\ud83d\ud83d)", R"(\\\ud83d)"}) {
    SCOPED_TRACE(text);
    StreamState state(2);
    state.on_line(text_event("a"));
    state.on_line(text_event(text, "length"));
    RequestSample s = std::move(state).finish(Clock::time_point{});
    EXPECT_TRUE(s.completed);
    EXPECT_FALSE(s.short_stop);
    EXPECT_EQ(s.output_tokens, 2u);
    // The gap proves that the second event was read as text; the token count alone would not,
    // since "length" without usage reports the expected 2 anyway.
    EXPECT_EQ(s.itl_ms.size(), 1u);
  }
}

TEST(StreamState, KeepsTheLastPromptTokenCountAndTheTransportsReason) {
  StreamState state(2);
  state.on_line(R"(data: {"choices":[],"usage":{"prompt_tokens":900,"completion_tokens":0}})");
  state.on_line(text_event("a"));
  state.on_line(R"(data: {"choices":[],"usage":{"prompt_tokens":3721,"completion_tokens":1}})");
  // With no error from the server, the transport's reason replaces the reader's general
  // description of a broken stream.
  state.mark_broken("partial message");
  RequestSample s = std::move(state).finish(Clock::time_point{});
  EXPECT_EQ(s.prompt_tokens, 3721u);
  ASSERT_TRUE(s.failure);
  EXPECT_EQ(s.failure->stage, FailureStage::stream_broken);
  EXPECT_EQ(s.failure->message, "partial message");
}

TEST(StreamState, StampsLinesWithTheClockWhenProcessed) {
  StreamState state(2);
  Clock::time_point t0 = Clock::now();
  state.on_line(text_event("a"));
  // Taken between the two lines, this is the latest instant the first text can be stamped with,
  // which gives ttft an upper bound without assuming how fast the machine is.
  Clock::time_point between = Clock::now();
  state.on_line(text_event("b", "length"));
  Clock::time_point after = Clock::now();
  RequestSample s = std::move(state).finish(t0);
  ASSERT_TRUE(s.ttft_ms && s.e2el_ms);
  EXPECT_GE(*s.ttft_ms, 0.0);
  EXPECT_LE(*s.ttft_ms, to_ms(between - t0));
  EXPECT_GE(*s.e2el_ms, *s.ttft_ms);
  EXPECT_LE(*s.e2el_ms, to_ms(after - t0));
  ASSERT_EQ(s.itl_ms.size(), 1u);
  // The second line carries both the last text and the finish reason under one stamp, so ttft plus
  // the single gap must add up to e2el. The tolerance covers rounding in the sum.
  EXPECT_DOUBLE_EQ(s.itl_ms[0] + *s.ttft_ms, *s.e2el_ms);
}

}  // namespace
}  // namespace generator
