/*
 * Holds the event parser against a reference built from a full Boost.JSON parse of the same
 * payload. expect_same runs both and compares them field by field; a table of edge cases and a
 * stream of randomly damaged events feed it. The later tests state their results literally, for
 * error lines, lone surrogates, nesting depth and a parse after a failed one. A parser is reused
 * from payload to payload within a test, so state left over from one event would show in the next.
 */
#include "generator/event_payload.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <random>
#include <string>
#include <vector>

namespace generator {
namespace {

namespace json = boost::json;

// Reads a count as the parser should: a non-negative integer, clamped to the 32-bit maximum.
// Boost.JSON stores an integer as int64 when it fits, as uint64 above that, and as double beyond
// 64 bits, so 4294967296 gives 4294967295 while 18446744073709551616 gives nothing.
std::optional<std::uint32_t> count_member(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_uint64()) return std::min<std::uint64_t>(v->get_uint64(), 4294967295u);
  if (v->is_int64() && v->get_int64() >= 0)
    return std::min<std::int64_t>(v->get_int64(), 4294967295);
  // Reached by negative integers, by doubles such as 3.0 and 1e2, and by strings and null.
  return std::nullopt;
}

// The words of an error value: itself when a string, else its `message` string.
std::string error_words(const json::value& error) {
  // Stays empty for a number, an array or an object without a string `message`; the caller still
  // reports an error then.
  std::string words;
  if (error.is_string()) words = error.get_string();
  if (const auto* o = error.if_object())
    if (const auto* m = o->if_contains("message"); m && m->is_string()) words = m->get_string();
  // Keeps at most 4096 bytes; substr clips at the end, so shorter words pass unchanged.
  return words.substr(0, 4096);
}

// What a full document parse says about one payload, read literally.
std::optional<EventFields> reference(std::string_view payload, std::string& finish_store,
                                     std::string& error_store, std::string& text_store) {
  json::parse_options opt;
  // Both sides must give up at the same depth, or a deeply nested payload would count as a
  // disagreement.
  opt.max_depth = EventParser::max_depth;
  json::error_code ec;
  json::value v = json::parse(payload, ec, {}, opt);
  // Invalid JSON gives no result at all, whereas a valid document that is not an object, such as
  // `42`, gives default fields below.
  if (ec) return std::nullopt;
  EventFields f;
  const auto* root = v.if_object();
  if (root == nullptr) return f;
  // Boost.JSON keeps the last of repeated keys, so a later `"usage":null` hides an earlier object
  // and its counts.
  if (const auto* usage = root->if_contains("usage"); usage && usage->is_object()) {
    f.usage_tokens = count_member(usage->get_object(), "completion_tokens");
    f.prompt_tokens = count_member(usage->get_object(), "prompt_tokens");
    if (const auto* details = usage->get_object().if_contains("prompt_tokens_details");
        details && details->is_object())
      f.cached_tokens = count_member(details->get_object(), "cached_tokens");
  }
  // A null `error` means no error. Anything else sets has_error, even `[1]`, which has no words.
  if (const auto* error = root->if_contains("error"); error && !error->is_null()) {
    f.has_error = true;
    // The document `v` is destroyed on return, so the strings that the fields are set from live in
    // the caller's stores.
    error_store = error_words(*error);
    f.error_message = error_store;
  }
  const auto* choices = root->if_contains("choices");
  // Usage and error are read before this return, so a final event with empty `choices` still
  // reports its token counts.
  if (choices == nullptr || !choices->is_array() || choices->get_array().empty()) return f;
  const auto* c0 = choices->get_array()[0].if_object();
  if (c0 == nullptr) return f;
  const json::value* text = c0->if_contains("text");
  // Tests whether `text` exists, not what it holds: `"text":null` or `"text":5` still keeps
  // `delta.content` from being looked at.
  if (text == nullptr) {
    if (const auto* delta = c0->if_contains("delta"); delta && delta->is_object())
      text = delta->get_object().if_contains("content");
  }
  // An empty string is no text, so an event with `"text":""` can carry a finish reason without
  // counting as a token.
  f.has_text = text != nullptr && text->is_string() && !text->get_string().empty();
  if (f.has_text) {
    text_store = text->get_string();
    f.text = text_store;
  }
  // Unlike the text, an empty finish reason is kept as present; null or a missing member leaves it
  // unset.
  if (const auto* fr = c0->if_contains("finish_reason"); fr && fr->is_string()) {
    finish_store = fr->get_string();
    f.finish_reason = finish_store;
  }
  return f;
}

// With `keeps_text`, the parser captures the token's text, which must be
// the decoded string a full parse gives.
void expect_same(EventParser& parser, std::string_view payload, bool keeps_text = false) {
  // Declared before `want` so that they outlive the fields set from them.
  std::string store, error_store, text_store;
  auto want = reference(payload, store, error_store, text_store);
  const EventFields* got = parser.parse(payload);
  // A failed ASSERT leaves just this helper, not the calling test. Past this line both sides agree
  // on validity, so `got` is non-null whenever `want` has a value.
  ASSERT_EQ(got != nullptr, want.has_value()) << payload;
  if (!want) return;
  EXPECT_EQ(got->usage_tokens, want->usage_tokens) << payload;
  EXPECT_EQ(got->has_text, want->has_text) << payload;
  EXPECT_EQ(got->finish_reason, want->finish_reason) << payload;
  EXPECT_EQ(got->prompt_tokens, want->prompt_tokens) << payload;
  EXPECT_EQ(got->cached_tokens, want->cached_tokens) << payload;
  // Without capturing, the parser must leave `text` empty even where has_text is true.
  EXPECT_EQ(got->text, keeps_text ? want->text : std::string_view()) << payload;
  EXPECT_EQ(got->has_error, want->has_error) << payload;
  EXPECT_EQ(got->error_message, want->error_message) << payload;
}

// Holds no expected results, since reference() works them out; a new payload needs just its own
// line and is then run with and without text capture.
const std::vector<std::string> kPayloads = {
    // ordinary completion and chat events
    R"({"id":"cmpl-1","choices":[{"index":0,"text":" the","logprobs":null,"finish_reason":null}],"usage":null})",
    R"({"choices":[{"index":0,"text":"","finish_reason":"length"}]})",
    R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":3,"total_tokens":8}})",
    R"({"choices":[{"delta":{"role":"assistant","content":"Hi"},"finish_reason":null}]})",
    R"({"choices":[{"delta":{"content":""},"finish_reason":"stop"}]})",
    // `text` wins whenever it exists, even null or empty
    R"({"choices":[{"text":null,"delta":{"content":"x"}}]})",
    R"({"choices":[{"delta":{"content":"x"},"text":""}]})",
    R"({"choices":[{"text":5,"delta":{"content":"x"}}]})",
    // only element 0 counts
    R"({"choices":[{"text":""},{"text":"y","finish_reason":"stop"}]})",
    R"({"choices":["a",{"text":"y"}]})",
    R"({"choices":{"0":{"text":"y"}}})",
    R"([{"choices":[{"text":"y"}]}])",
    // members at the wrong place
    R"({"text":"y","finish_reason":"stop","completion_tokens":3})",
    R"({"choices":[{"delta":{"text":"y"},"usage":{"completion_tokens":2}}]})",
    R"({"usage":{"usage":{"completion_tokens":2}}})",
    R"({"choices":[{"x":{"text":"y","finish_reason":"stop"}}]})",
    // usage numbers
    R"({"usage":{"completion_tokens":-1}})",
    R"({"usage":{"completion_tokens":3.0}})",
    R"({"usage":{"completion_tokens":1e2}})",
    R"({"usage":{"completion_tokens":4294967296}})",
    R"({"usage":{"completion_tokens":18446744073709551615}})",
    R"({"usage":{"completion_tokens":18446744073709551616}})",
    R"({"usage":{"completion_tokens":"3"}})",
    R"({"usage":{"completion_tokens":0}})",
    // repeated keys: the last occurrence counts
    R"({"usage":{"completion_tokens":3},"usage":null})",
    R"({"usage":{"completion_tokens":3,"completion_tokens":-2}})",
    R"({"usage":null,"usage":{"completion_tokens":7}})",
    R"({"choices":[{"text":"a","finish_reason":"stop"}],"choices":[]})",
    R"({"choices":[{"text":"a"}],"choices":[{"delta":{"content":"b"}}]})",
    R"({"choices":[{"text":"a","text":null}]})",
    R"({"choices":[{"text":null,"text":"a"}]})",
    R"({"choices":[{"delta":{"content":"a"},"delta":{}}]})",
    R"({"choices":[{"delta":{"content":"a","content":""}}]})",
    R"({"choices":[{"finish_reason":"stop","finish_reason":null}]})",
    R"({"choices":[{"finish_reason":"stop","finish_reason":"length"}]})",
    // escaped keys and values
    R"({"ch\u006fices":[{"te\u0078t":"\u0041","finish_re\u0061son":"st\u006fp"}]})",
    R"({"choices":[{"text":"\n","finish_reason":"a\"b\\c"}]})",
    "{\"choices\":[{\"text\":\"caf\xC3\xA9\",\"finish_reason\":\"\xE2\x9C\x93\"}]}",
    R"({"choices":[{"text":"","finish_reason":""}]})",
    R"({"choices":[{"text":"y","finish_reason":"a_very_long_finish_reason_that_does_not_fit_any_key_buffer"}]})",
    R"({"choices_and_more_than_twenty_four_bytes":[{"text":"y"}]})",
    // not one valid JSON value
    R"({"choices":[{"text":"y"}]} x)",
    R"({"choices":[{"text":"y"}]}{})",
    R"({"choices":[{"text":"y"}])",
    R"({"choices":[{"text":"y",}]})",
    R"({"choices":[{"text":"y"}]} // c)",
    R"({'choices':[]})",
    R"({"choices":[{"text":"\x"}]})",
    "",
    "nul",
    // prompt usage
    R"({"usage":{"prompt_tokens":3721,"completion_tokens":12}})",
    R"({"usage":{"prompt_tokens":-4}})",
    R"({"usage":{"prompt_tokens":5},"usage":{"completion_tokens":1}})",
    // cached prompt tokens
    R"({"usage":{"prompt_tokens":90,"prompt_tokens_details":{"cached_tokens":64}}})",
    R"({"usage":{"prompt_tokens_details":{"cached_tokens":64,"cached_tokens":null}}})",
    R"({"usage":{"prompt_tokens_details":{"cached_tokens":1},"prompt_tokens_details":null}})",
    R"({"usage":{"prompt_tokens_details":null}})",
    R"({"usage":{"prompt_tokens_details":{"cached_tokens":-3}}})",
    R"({"prompt_tokens_details":{"cached_tokens":5}})",
    R"({"usage":{"cached_tokens":5}})",
    R"({"usage":{"prompt_tokens_details":{"cached_tokens":2}},"usage":{"prompt_tokens":1}})",
    // texts a conversation sends back
    R"({"choices":[{"delta":{"content":"line\nnext \"q\" \u00e9\ud83d\ude00"}}]})",
    R"({"choices":[{"text":"a\u0000b"}]})",
    // in-stream errors
    R"({"error":{"object":"error","message":"context length exceeded","type":"BadRequestError","code":400}})",
    R"({"error":"engine dead"})",
    R"({"error":null})",
    R"({"error":{"code":500}})",
    R"({"error":{"message":7}})",
    R"({"error":{"message":"a"},"error":null})",
    R"({"error":{"message":"a","message":"b"}})",
    R"({"error":{"detail":{"message":"nested"}}})",
    R"({"error":[1]})",
    R"({"choices":[{"error":"not at the root"}]})",
    R"({"error":{"message":"caf\u00e9 \"quoted\""}})",
    // other roots
    "null",
    "42",
    R"("text")",
};

TEST(EventParser, AgreesWithFullParseOnEdgeCases) {
  EventParser parser;
  for (const auto& p : kPayloads) expect_same(parser, p);
}

// A conversation keeps each token's text to send it back: the parser then
// gives the decoded text, and nothing else it reads changes.
TEST(EventParser, KeepsTheDecodedTextWhenAsked) {
  EventParser parser;
  // Set once, this holds for the parse calls that follow.
  parser.capture_text(true);
  for (const auto& p : kPayloads) expect_same(parser, p, true);
  // A text event after one with a longer text keeps only its own.
  ASSERT_NE(parser.parse(R"({"choices":[{"text":"a much longer text than the next"}]})"), nullptr);
  // The longer text before it would leave a tail behind "ok" if the buffer were overwritten
  // without being cut.
  const EventFields* f = parser.parse(R"({"choices":[{"delta":{"content":"ok"}}]})");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->text, "ok");
}

TEST(EventParser, AgreesWithFullParseOnMutatedEvents) {
  // Random damage to real events: bytes dropped, doubled and replaced with
  // JSON punctuation, so key repeats, truncations and type changes come up.
  const std::vector<std::string> seeds = {
      R"({"id":"cmpl-1","choices":[{"index":0,"text":" the","logprobs":null,"finish_reason":null}],"usage":null})",
      R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":3,"total_tokens":8}})",
      R"({"choices":[{"delta":{"role":"assistant","content":"Hi"},"finish_reason":null}]})",
      R"({"error":{"object":"error","message":"out of blocks","code":500},"usage":null})",
      R"({"ch\u006fices":[{"te\u0078t":"\u0041","finish_re\u0061son":"st\u006fp"}]})",
      R"({"choices":[{"text":"a","delta":{"content":"b"},"finish_reason":"stop"}],"usage":{"completion_tokens":12}})"};
  // Structural characters, digits, a minus and a backslash, so that an edit tends to change the
  // structure, a number or an escape instead of a letter inside a string.
  const std::string alphabet = R"({}[],:"0-1 ntx\e)";
  // The fixed seed makes a failure repeatable. Taking `rng()` modulo a size avoids the standard
  // distributions, whose results differ between libraries.
  std::mt19937 rng(7);
  EventParser parser;
  for (int round = 0; round < 20000; ++round) {
    std::string p = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 3);
    // Erasing can empty the string, and `rng() % p.size()` would then divide by zero.
    for (int e = 0; e < edits && !p.empty(); ++e) {
      std::size_t at = rng() % p.size();
      switch (rng() % 4) {
        case 0:
          p.erase(at, 1 + rng() % 4);
          break;
        case 1:
          // Doubles 1 to 12 bytes in place, fewer at the end of the string. substr makes its own
          // copy first, so the insertion does not disturb its source.
          p.insert(at, p.substr(at, 1 + rng() % 12));
          break;
        case 2:
          p[at] = alphabet[rng() % alphabet.size()];
          break;
        default:
          p.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
      }
    }
    expect_same(parser, p);
    // Stops at the first payload that disagrees, because a failure inside expect_same does not end
    // this loop.
    if (HasFailure()) return;
  }
}

// parse_error_line takes the whole value as the error: a string is the words itself, an object
// gives its root `message`. That is why "a" wins over the nested "b", and why null is valid yet
// reports no error.
TEST(EventParser, ReadsTheWordsOfAnErrorLine) {
  struct Case {
    std::string payload;
    bool valid, has_error;
    std::string words;
  };
  const std::vector<Case> cases = {
      {R"({"code":500,"message":"context shift is disabled","type":"server_error"})", true, true,
       "context shift is disabled"},
      {R"("plain words")", true, true, "plain words"},
      {R"({"code":500})", true, true, ""},
      {R"({"message":"a","error":{"message":"b"}})", true, true, "a"},
      {"null", true, false, ""},
      {"not json", false, false, ""},
  };
  EventParser parser;
  for (const auto& c : cases) {
    const EventFields* f = parser.parse_error_line(c.payload);
    ASSERT_EQ(f != nullptr, c.valid) << c.payload;
    if (!f) continue;
    EXPECT_EQ(f->has_error, c.has_error) << c.payload;
    EXPECT_EQ(f->error_message, c.words) << c.payload;
    EXPECT_FALSE(f->has_text) << c.payload;
  }
  // An ordinary parse afterwards reads events again.
  const EventFields* f = parser.parse(R"({"message":"x","choices":[{"text":"y"}]})");
  // The error-line reading must not stick: here the root `message` is no error and `choices`
  // counts again.
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->has_error);
  EXPECT_TRUE(f->has_text);
}

// Half a UTF-16 pair reads as U+FFFD; the event is otherwise what it says.
// A whole pair, an escaped backslash before a "u" and other damage are left
// to the ordinary rules.
TEST(EventParser, ReadsALoneSurrogateEscapeAsAReplacementCharacter) {
  struct Case {
    std::string payload;
    bool valid, has_text;
    std::optional<std::string> finish;
  };
  const std::vector<Case> cases = {
      {R"({"choices":[{"text":"\ud83d","finish_reason":"length"}]})", true, true, "length"},
      {R"({"choices":[{"text":"\udc00","finish_reason":"st\ud800op"}]})", true, true,
       "st\xEF\xBF\xBDop"},
      {R"({"choices":[{"delta":{"content":"x\uD83Dy"}}]})", true, true, std::nullopt},
      {R"({"choices":[{"text":"\ud83d\ude00"}]})", true, true, std::nullopt},
      {R"({"choices":[{"text":"\\ud83d"}]})", true, true, std::nullopt},
      {R"({"choices":[{"text":"\ud83d"}]} x)", false, false, std::nullopt},
      {R"({"choices":[{"text":"\ud83"}]})", false, false, std::nullopt},
  };
  EventParser parser;
  for (const auto& c : cases) {
    const EventFields* f = parser.parse(c.payload);
    ASSERT_EQ(f != nullptr, c.valid) << c.payload;
    if (!f) continue;
    EXPECT_EQ(f->has_text, c.has_text) << c.payload;
    EXPECT_EQ(f->finish_reason, c.finish) << c.payload;
  }
}

TEST(EventParser, RejectsDeepNestingWithoutExhaustingTheStack) {
  EventParser parser;
  // The brackets are balanced, so depth is the sole reason to refuse the payload. The first depth
  // lies just past the limit; 100000 is meant to overflow a parser that recurses without one.
  for (std::size_t depth : {EventParser::max_depth + 1, std::size_t{100000}}) {
    std::string deep = R"({"choices":[{"text":"y","x":)" + std::string(depth, '[') +
                       std::string(depth, ']') + "}]}";
    EXPECT_EQ(parser.parse(deep), nullptr) << depth;
  }
  // Up to the limit it is an ordinary event.
  std::string ok = R"({"choices":[{"text":"y","x":)" +
                   std::string(EventParser::max_depth - 3, '[') +
                   std::string(EventParser::max_depth - 3, ']') + "}]}";
  // The root object, the `choices` array and its element already take three levels, so max_depth -
  // 3 brackets reach the limit exactly.
  const EventFields* f = parser.parse(ok);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->has_text);
}

TEST(EventParser, ResultOfAFailedParseLeavesNoTrace) {
  EventParser parser;
  ASSERT_NE(parser.parse(R"({"choices":[{"text":"a","finish_reason":"stop"}]})"), nullptr);
  // Fails at the trailing `x`, after the text and the finish reason have been read. The next event
  // has neither, so a value found there would be left over from this one.
  EXPECT_EQ(parser.parse(R"({"choices":[{"text":"a","finish_reason":"stop"}]} x)"), nullptr);
  const EventFields* f = parser.parse(R"({"choices":[]})");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->has_text);
  EXPECT_FALSE(f->finish_reason);
  EXPECT_FALSE(f->usage_tokens);
}

}  // namespace
}  // namespace generator
