/*
 * Runs the engine simulator as a separate process and checks over HTTP what a client sees of it.
 * Apart from the command line test, which runs the binary through popen, each test starts a
 * SimProcess with the switches under test and talks to its port through a Client. Streamed replies
 * go through read_events and shape_of, which reduce them to counts, text and finish reason to
 * compare with a table row. The load tests measure wall-clock time and assert mainly lower bounds,
 * so a slow machine seldom upsets them. Counters live in the simulator process, so tests that
 * depend on them keep one process for the whole sequence of requests.
 */
#include "sim_process.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cctype>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace json = boost::json;
using sim_test::Client;
using sim_test::Events;
using sim_test::Reply;
using sim_test::SimProcess;
using Verb = boost::beast::http::verb;
using namespace std::chrono_literals;

// The extra text is pasted in just before the closing brace, so it must be empty or start with a
// comma. max_tokens is written unchecked, which lets the refusal tests send 0 and -1. Streaming is
// switched on here, so a case without it has to spell out its own JSON.
std::string completion_body(int max_tokens, std::string extra = {}) {
  return R"({"model":"sim-model","prompt":"hello there","max_tokens":)" +
         std::to_string(max_tokens) + R"(,"stream":true)" + extra + "}";
}
// Follows the same rule for the extra text as completion_body.
std::string chat_body(int max_tokens, std::string extra = {}) {
  return R"({"model":"sim-model","messages":[{"role":"user","content":"hi"}],"max_tokens":)" +
         std::to_string(max_tokens) + R"(,"stream":true)" + extra + "}";
}
// Starts with a comma so that it can serve as the extra text alone or be appended to another extra
// member.
const std::string kUsage = R"(,"stream_options":{"include_usage":true})";

struct StreamShape {
  std::size_t text_events = 0;
  std::string text;
  std::string finish;  // finish_reason of the last text event
  // Stays empty when no usage chunk arrived, which differs from a usage chunk that reports 0
  // tokens.
  std::optional<std::int64_t> usage_tokens;
  bool done_last = false;
};

// Condenses a stream and checks the order every stream keeps: text events,
// the finish reason on the last of them, the usage chunk, [DONE]. Chunks
// that carry neither text, finish reason nor usage are noise and skipped.
StreamShape shape_of(const Events& ev) {
  StreamShape s;
  bool usage_seen = false;
  for (const auto& chunk : ev.chunks) {
    const auto* o = chunk.if_object();
    if (o == nullptr) continue;
    // Usage is handled before anything else, and the loop moves on, because such a chunk has an
    // empty choices array and would otherwise be dropped as noise.
    if (const auto* usage = o->if_contains("usage")) {
      EXPECT_TRUE(o->at("choices").as_array().empty()) << "usage chunk carries choices";
      EXPECT_FALSE(usage_seen) << "two usage chunks";
      usage_seen = true;
      s.usage_tokens = usage->at("completion_tokens").as_int64();
      continue;
    }
    const auto text = sim_test::chunk_text(chunk);
    const auto* choices = o->if_contains("choices");
    // Each level is tested before it is entered, so a noise chunk with missing, empty or oddly
    // typed choices leaves the pointer null instead of making the lookup throw.
    const json::value* reason = nullptr;
    if (choices != nullptr && choices->is_array() && !choices->get_array().empty() &&
        choices->get_array()[0].is_object()) {
      reason = choices->get_array()[0].get_object().if_contains("finish_reason");
    }
    // A finish_reason that is null or an empty string counts as not finished.
    const bool has_reason =
        reason != nullptr && reason->is_string() && !reason->get_string().empty();
    if (!text && !has_reason) continue;
    EXPECT_FALSE(usage_seen) << "text after the usage chunk";
    // The reason is stored only at the end of the loop body, so the last text event may carry text
    // and reason together, while any later one fails here.
    EXPECT_TRUE(s.finish.empty()) << "text after the finish reason";
    if (text) {
      ++s.text_events;
      s.text += *text;
    }
    if (has_reason) s.finish = std::string(reason->get_string());
  }
  s.done_last = ev.done_last;
  return s;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Each row pairs switches and a request with the stream they must produce. Where --eos-after 2
// meets max_tokens 8, the plain request stops at 2 with "stop", min_tokens 6 moves the stop to 6
// but keeps "stop", and ignore_eos runs on to 8 with "length".
TEST(EngineSimStream, AnswerShapes) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    std::string body;
    // Counted apart from tokens because one event can carry several: 7 tokens at 3 per event
    // arrive as 3 + 3 + 1, so 3 events.
    std::size_t text_events;
    std::size_t tokens;
    std::string finish;
    bool usage;
    bool done;
  };
  const std::string chat = "/v1/chat/completions";
  const std::string cmpl = "/v1/completions";
  const std::vector<Case> cases = {
      {"completion", {}, cmpl, completion_body(5, kUsage), 5, 5, "length", true, true},
      {"chat", {}, chat, chat_body(4, kUsage), 4, 4, "length", true, true},
      {"chat max_completion_tokens wins",
       {},
       chat,
       chat_body(9, R"(,"max_completion_tokens":3)" + kUsage),
       3,
       3,
       "length",
       true,
       true},
      {"usage only when asked", {}, cmpl, completion_body(3), 3, 3, "length", false, true},
      {"no usage", {"--no-usage"}, cmpl, completion_body(3, kUsage), 3, 3, "length", false, true},
      {"no done", {"--no-done"}, cmpl, completion_body(3, kUsage), 3, 3, "length", true, false},
      {"short stop",
       {"--short-stop-after", "3"},
       cmpl,
       completion_body(8, kUsage),
       3,
       3,
       "stop",
       true,
       true},
      {"eos honoured",
       {"--eos-after", "2"},
       cmpl,
       completion_body(8, kUsage),
       2,
       2,
       "stop",
       true,
       true},
      {"ignore_eos beats eos",
       {"--eos-after", "2"},
       cmpl,
       completion_body(8, R"(,"ignore_eos":true)" + kUsage),
       8,
       8,
       "length",
       true,
       true},
      {"min_tokens beats eos",
       {"--eos-after", "2"},
       cmpl,
       completion_body(8, R"(,"min_tokens":6)" + kUsage),
       6,
       6,
       "stop",
       true,
       true},
      {"engine ignoring min_tokens",
       {"--eos-after", "2", "--ignore-min-tokens"},
       cmpl,
       completion_body(8, R"(,"min_tokens":8)" + kUsage),
       2,
       2,
       "stop",
       true,
       true},
      {"engine ignoring ignore_eos",
       {"--eos-after", "2", "--ignore-ignore-eos"},
       cmpl,
       completion_body(8, R"(,"ignore_eos":true)" + kUsage),
       2,
       2,
       "stop",
       true,
       true},
      {"several tokens per event",
       {"--tokens-per-event", "3"},
       cmpl,
       completion_body(7, kUsage),
       3,
       7,
       "length",
       true,
       true},
      {"batched fast stream",
       {"--fast"},
       cmpl,
       completion_body(1000, kUsage),
       1000,
       1000,
       "length",
       true,
       true},
      {"fast chat", {"--fast"}, chat, chat_body(300, kUsage), 300, 300, "length", true, true},
      {"crlf lines", {"--crlf"}, cmpl, completion_body(4, kUsage), 4, 4, "length", true, true},
      {"malformed noise",
       {"--malformed-events"},
       chat,
       chat_body(20, kUsage),
       20,
       20,
       "length",
       true,
       true},
      {"split writes",
       {"--split-events", "--split-gap-us", "0"},
       cmpl,
       completion_body(20, kUsage),
       20,
       20,
       "length",
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Switches are read from the command line, so each case needs a process of its own.
    SimProcess sim(c.args);
    Client client(sim.port());
    const Reply r = client.exchange(Verb::post, c.path, c.body);
    // An ASSERT leaves the whole test, so the remaining cases do not run after an incomplete
    // reply; the EXPECT checks below let them go on.
    ASSERT_TRUE(r.complete) << r.ec.message();
    EXPECT_EQ(r.status, 200u);
    EXPECT_TRUE(r.content_type.starts_with("text/event-stream")) << r.content_type;
    EXPECT_EQ(r.transfer_encoding, "chunked");
    const Events ev = sim_test::read_events(r.body);
    const StreamShape s = shape_of(ev);
    EXPECT_EQ(s.text_events, c.text_events);
    // Comparing the whole text, not just its length, also shows a token that was lost, doubled or
    // altered on its way through batching and split writes.
    EXPECT_EQ(s.text, repeat(" tok", c.tokens));
    EXPECT_EQ(s.finish, c.finish);
    // For cases without usage the comparison with nullopt demands that no usage chunk came at all.
    EXPECT_EQ(s.usage_tokens, c.usage ? std::optional<std::int64_t>(c.tokens) : std::nullopt);
    EXPECT_EQ(s.done_last, c.done);
    // Besides being last, [DONE] must appear exactly once, or not at all with --no-done.
    EXPECT_EQ(ev.done_count, c.done ? 1u : 0u);
  }
}

// Without noise switches every event is exactly "data: <json>" and a blank
// line, and chat streams open with the assistant role chunk.
TEST(EngineSimStream, EventsAreWellFormed) {
  // One process and one connection serve both paths in turn, so the second stream also shows that
  // the first one ended cleanly on the wire.
  SimProcess sim({"--fast"});
  Client client(sim.port());
  for (const std::string path : {"/v1/completions", "/v1/chat/completions"}) {
    SCOPED_TRACE(path);
    const bool is_chat = path.find("chat") != std::string::npos;
    const Reply r = client.exchange(
        Verb::post, path, is_chat ? chat_body(130, kUsage) : completion_body(130, kUsage));
    ASSERT_TRUE(r.complete);
    ASSERT_TRUE(r.body.ends_with("\n\n"));
    std::string_view rest = r.body;
    std::vector<std::string_view> events;
    // Cuts at each blank line and drops the two newline bytes with it. The body was checked to end
    // in a blank line, so the loop finishes with nothing left over.
    while (!rest.empty()) {
      const auto end = rest.find("\n\n");
      ASSERT_NE(end, std::string_view::npos);
      events.push_back(rest.substr(0, end));
      rest.remove_prefix(end + 2);
    }
    // 130 tokens give 130 events, then come the usage chunk and [DONE]: 132 for completions and
    // 133 for chat with its role chunk.
    ASSERT_EQ(events.size(), 130u + 2u + (is_chat ? 1u : 0u));
    EXPECT_EQ(events.back(), "data: [DONE]");
    // Stops one short of the end because the last event, [DONE], is not JSON.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      ASSERT_TRUE(events[i].starts_with("data: {")) << events[i];
      ASSERT_EQ(events[i].find('\n'), std::string_view::npos) << events[i];
      // Skips the 6 bytes of "data: ".
      EXPECT_NO_THROW(json::parse(events[i].substr(6)));
    }
    if (is_chat) {
      const auto first = json::parse(events[0].substr(6));
      EXPECT_EQ(first.at("choices").at(0).at("delta").at("role"), "assistant");
      EXPECT_EQ(first.at("choices").at(0).at("delta").at("content"), "");
    }
  }
}

// The chunks of a chunked body, from the sizes the parser saw.
std::vector<std::string_view> chunks_of(const Reply& r) {
  // The returned views point into the reply's body, so the Reply must outlive them.
  std::vector<std::string_view> out;
  std::string_view rest = r.body;
  for (std::uint64_t size : r.chunk_sizes) {
    // Size 0 marks the end of a chunked body. A size larger than what is left means the body was
    // cut off inside that chunk, which is then left out.
    if (size == 0 || size > rest.size()) break;
    out.push_back(rest.substr(0, size));
    rest.remove_prefix(size);
  }
  return out;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // Moves on by one byte after a match, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// "created" is the answer's wall-clock second, the one byte range two runs
// may differ in.
std::string without_created(std::string text) {
  const std::string key = R"("created":)";
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    // Finds the end of the digits and puts a single 0 in their place, so values of different
    // length also become equal. The next search starts from the key's position, which the
    // replacement does not move.
    auto end = at + key.size();
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    text.replace(at + key.size(), end - at - key.size(), "0");
  }
  return text;
}

// One event per write: every event is an HTTP chunk of its own, flooding or
// paced, and the events are byte for byte those of block mode, which puts
// several events in one chunk.
TEST(EngineSimStream, OneEventPerWrite) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"flood", {"--fast"}, "/v1/completions", completion_body(200, kUsage)},
      {"flood chat", {"--fast"}, "/v1/chat/completions", chat_body(70, kUsage)},
      {"flood crlf", {"--fast", "--crlf"}, "/v1/completions", completion_body(70, kUsage)},
      {"paced", {"--ttft-ms", "0", "--itl-ms", "1"}, "/v1/completions", completion_body(5, kUsage)},
      {"paced chat", {"--itl-ms", "1"}, "/v1/chat/completions", chat_body(5, kUsage)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The switch is added to a copy. c.args stays as it was, both for the block mode process and
    // for the line ending check below, which looks at its last entry.
    auto per_event_args = c.args;
    per_event_args.push_back("--write-per-event");
    SimProcess per_event_sim(per_event_args);
    SimProcess block_sim(c.args);
    const Reply per_event = Client(per_event_sim.port()).exchange(Verb::post, c.path, c.body);
    const Reply block = Client(block_sim.port()).exchange(Verb::post, c.path, c.body);
    ASSERT_TRUE(per_event.complete && block.complete);
    // Each process has served just this one request, so apart from the second in "created" the two
    // bodies must match in full, ids included.
    EXPECT_EQ(without_created(per_event.body), without_created(block.body));

    // Counts [DONE] and the usage chunk as well, since they carry the same prefix.
    const std::size_t events = count_of(per_event.body, "data: ");
    // Looks only at the last switch, so a case that uses --crlf has to list it last.
    const std::string_view blank = c.args.back() == "--crlf" ? "\r\n\r\n" : "\n\n";
    const auto chunks = chunks_of(per_event);
    ASSERT_EQ(chunks.size(), events);
    // The parser also records the closing chunk of size 0; chunks_of leaves it out, which is why
    // the count above equals the events alone.
    EXPECT_EQ(per_event.chunk_sizes.back(), 0u);
    for (std::string_view chunk : chunks) {
      EXPECT_TRUE(chunk.starts_with("data: ") && chunk.ends_with(blank)) << chunk;
      EXPECT_EQ(count_of(chunk, "data: "), 1u) << chunk;
    }
    // Strictly fewer chunks than events means at least one chunk held several events, and that is
    // asked of the paced cases too.
    EXPECT_LT(chunks_of(block).size(), events);
  }
}

// Guards the "malformed noise" row of AnswerShapes, which would pass just as well if the switch
// did nothing.
TEST(EngineSimStream, NoiseSwitchesReallyChangeTheBytes) {
  SimProcess sim({"--malformed-events"});
  Client client(sim.port());
  const Reply r = client.exchange(Verb::post, "/v1/completions", completion_body(20, kUsage));
  EXPECT_NE(r.body.find("data: not json at all"), std::string::npos);
  EXPECT_NE(r.body.find("DATA: [DONE]"), std::string::npos);
}

TEST(EngineSimErrors, RefusedRequests) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    std::string body;
    unsigned status;
    // Only a fragment that must occur somewhere in the body, so the rest of the message is free to
    // change.
    std::string body_part;
  };
  const std::string image_chat =
      R"({"model":"sim-model","max_tokens":4,"stream":true,"messages":[{"role":"user","content":[)"
      R"({"type":"text","text":"p"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]}]})";
  // The row for stream options writes its JSON by hand because completion_body switches streaming
  // on. In the overflow row the 20 requested tokens alone exceed the limit of 10, whatever the
  // prompt counts for.
  const std::vector<Case> cases = {
      {"injected status and body",
       {"--fail-status", "503", "--fail-body", "overloaded"},
       "/v1/completions",
       completion_body(4),
       503,
       "overloaded"},
      {"injected status, default body",
       {"--fail-status", "500"},
       "/v1/completions",
       completion_body(4),
       500,
       R"("object":"error")"},
      {"images refused",
       {"--refuse-images"},
       "/v1/chat/completions",
       image_chat,
       400,
       "does not support image input"},
      {"body not JSON", {}, "/v1/completions", "{\"prompt\":", 400, R"("object":"error")"},
      {"body not an object", {}, "/v1/completions", "[1,2]", 400, "JSON object"},
      {"prompt missing", {}, "/v1/completions", R"({"max_tokens":4,"stream":true})", 400, "prompt"},
      {"messages missing",
       {},
       "/v1/chat/completions",
       R"({"max_tokens":4,"stream":true})",
       400,
       "messages"},
      {"negative max_tokens", {}, "/v1/completions", completion_body(-1), 400, "max_tokens"},
      {"zero max_tokens", {}, "/v1/completions", completion_body(0), 400, "max_tokens"},
      {"min_tokens above max_tokens",
       {},
       "/v1/completions",
       completion_body(4, R"(,"min_tokens":5)"),
       400,
       "min_tokens"},
      {"stream options without stream",
       {},
       "/v1/completions",
       R"({"prompt":"p","max_tokens":4,"stream_options":{"include_usage":true}})",
       400,
       "stream=True"},
      {"unknown model with strict check",
       {"--strict-model"},
       "/v1/completions",
       R"({"model":"other","prompt":"p","max_tokens":4,"stream":true})",
       404,
       "does not exist"},
      {"context overflow",
       {"--enforce-max-model-len", "--max-model-len", "10"},
       "/v1/completions",
       completion_body(20),
       400,
       "maximum context length is 10"},
      {"unknown path", {}, "/v2/whatever", "{}", 404, "Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.args);
    Client client(sim.port());
    const Reply r = client.exchange(Verb::post, c.path, c.body);
    ASSERT_TRUE(r.complete) << r.ec.message();
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << r.body;
    // The connection survives a refusal.
    EXPECT_EQ(client.exchange(Verb::get, "/health").status, 200u);
  }
}

TEST(EngineSimErrors, WrongMethodIs405) {
  SimProcess sim({});
  Client client(sim.port());
  // Both directions are covered: GET on a path that takes POST, then POST on one that takes GET,
  // over the same connection.
  EXPECT_EQ(client.exchange(Verb::get, "/v1/completions").status, 405u);
  EXPECT_EQ(client.exchange(Verb::post, "/metrics", "{}").status, 405u);
}

TEST(EngineSimErrors, FailureSelection) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<unsigned> statuses;  // of consecutive requests
  };
  // With --fail-every 3 the count starts at 1, so requests 3 and 6 fail and the first two pass.
  const std::vector<Case> cases = {
      {"first N", {"--fail-status", "429", "--fail-first", "2"}, {429, 429, 200, 200}},
      {"every Nth", {"--fail-status", "500", "--fail-every", "3"}, {200, 200, 500, 200, 200, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The failure count belongs to the process, so all requests of a case go to the same one.
    SimProcess sim(c.args);
    Client client(sim.port());
    for (unsigned expected : c.statuses) {
      EXPECT_EQ(client.exchange(Verb::post, "/v1/completions", completion_body(2)).status,
                expected);
    }
    // Requests that never reach the completion paths do not count.
    EXPECT_EQ(client.exchange(Verb::get, "/v1/models").status, 200u);
  }
}

// Faults that break the stream itself: what the client has read when the
// server stops, and whether the connection was closed or left hanging.
TEST(EngineSimFaults, BrokenStreams) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // When false, not even the status line arrives, and the reply's status stays 0.
    bool head_arrives;
    std::size_t text_events;
    bool closed;  // the server closed the connection (else it hangs open)
    bool finish_seen;
  };
  // Dropping after 10 tokens when 10 were asked for lets the finish reason through, but the
  // connection closes before usage and [DONE].
  const std::vector<Case> cases = {
      {"drop mid-stream", {"--drop-after-tokens", "3"}, true, 3, true, false},
      {"drop after the last token", {"--drop-after-tokens", "10"}, true, 10, true, true},
      {"stall before the head", {"--stall-before-head"}, false, 0, false, false},
      {"stall before the first token", {"--stall-before-first-token"}, true, 0, false, false},
      {"stall after the first token", {"--stall-after-first-token"}, true, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.args);
    Client client(sim.port());
    client.send(Verb::post, "/v1/completions", completion_body(10, kUsage));
    // A stalled stream never ends by itself, so the wait is limited. 400 ms has to be long enough
    // for the 10 tokens of the longest drop case at the default pace.
    const Reply r = client.receive(400ms);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.status, c.head_arrives ? 200u : 0u);
    // Tells the two kinds of fault apart: a closed connection ends the read early with an error, a
    // hanging one runs into the limit.
    EXPECT_EQ(r.timed_out, !c.closed) << r.ec.message();
    const Events ev = sim_test::read_events(r.body);
    const StreamShape s = shape_of(ev);
    EXPECT_EQ(s.text_events, c.text_events);
    EXPECT_EQ(!s.finish.empty(), c.finish_seen);
    // The request did ask for usage, so its absence is due to the broken stream.
    EXPECT_FALSE(s.usage_tokens.has_value());
    EXPECT_EQ(ev.done_count, 0u);
  }
}

struct Timed {
  Reply reply;
  double ttft_ms = 0;
  double total_ms = 0;
};

// Uses the steady clock, which changes to the system time do not move, and keeps fractions of a
// millisecond.
double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

TEST(EngineSimLoad, QueueBeyondCapacity) {
  SimProcess sim({"--capacity", "1", "--ttft-ms", "0", "--itl-ms", "20"});
  Client a(sim.port());
  Client b(sim.port());
  const auto t0 = std::chrono::steady_clock::now();
  // Both requests go out before either reply is read; reading the first one at once would keep
  // them from ever competing for the single seat.
  a.send(Verb::post, "/v1/completions", completion_body(6));
  b.send(Verb::post, "/v1/completions", completion_body(6));
  EXPECT_TRUE(a.receive().complete);
  EXPECT_TRUE(b.receive().complete);
  // Each answer takes five gaps of 20 ms and the second waits for the first.
  EXPECT_GE(ms_since(t0), 2 * 5 * 20.0 - 5);

  Client c(sim.port());
  const auto stats = json::parse(c.exchange(Verb::get, "/sim/stats").body);
  EXPECT_EQ(stats.at("completion_requests"), 2);
  // In flight covers running and waiting requests together: 1 + 1. These peaks remain after the
  // streams end, while the plain in_flight and running values below are back at 0.
  EXPECT_EQ(stats.at("max_in_flight"), 2);
  EXPECT_EQ(stats.at("max_running"), 1);
  EXPECT_EQ(stats.at("max_waiting"), 1);
  EXPECT_EQ(stats.at("in_flight"), 0);
  EXPECT_EQ(stats.at("running"), 0);
  EXPECT_EQ(stats.at("finished_streams"), 2);
  EXPECT_EQ(stats.at("tokens_sent"), 12);
}

// A request that waited for a seat gets its whole TTFT after admission; one
// that did not counts it from its arrival.
TEST(EngineSimLoad, QueuedRequestTtftStartsAtAdmission) {
  SimProcess sim({"--capacity", "1", "--ttft-ms", "100", "--itl-ms", "0"});
  Client a(sim.port());
  Client b(sim.port());
  const auto t0 = std::chrono::steady_clock::now();
  a.send(Verb::post, "/v1/completions", completion_body(2));
  // Gives the first request time to take the only seat, so that the second one really has to
  // queue.
  std::this_thread::sleep_for(20ms);
  b.send(Verb::post, "/v1/completions", completion_body(2));
  EXPECT_TRUE(a.receive().complete);
  const double a_ms = ms_since(t0);
  EXPECT_TRUE(b.receive().complete);
  EXPECT_GE(a_ms, 100 - 5);
  // The seat becomes free at about 100 ms and the second TTFT adds another 100. Counted from its
  // arrival at 20 ms, that answer would be done at about 120.
  EXPECT_GE(ms_since(t0), 2 * 100 - 5);
}

// Reads the head and the first text event; returns the time to that event.
double time_to_first_text(Client& client, std::string body) {
  const auto t0 = std::chrono::steady_clock::now();
  client.send(Verb::post, "/v1/completions", body);
  // Returns once the reply is complete, so the measured time includes the rest of the stream.
  // Callers keep that part negligible by asking for one token or by setting --itl-ms 0.
  const Reply r = client.receive();
  EXPECT_TRUE(r.complete);
  return ms_since(t0);
}

TEST(EngineSimLoad, SlowdownWithRunningSequences) {
  SimProcess sim({"--ttft-ms", "20", "--ttft-per-seq-ms", "150", "--itl-ms", "1"});
  Client busy(sim.port());
  // A long stream keeps one sequence running while the second one starts.
  busy.send(Verb::post, "/v1/completions", completion_body(600));
  // The busy stream has its first token after 20 ms and runs for about 600 ms, so at 100 ms it is
  // well under way and still holds its sequence while the probe waits its 20 + 150 ms.
  std::this_thread::sleep_for(100ms);
  Client probe(sim.port());
  EXPECT_GE(time_to_first_text(probe, completion_body(1)), 20 + 150 - 5);
  EXPECT_TRUE(busy.receive().complete);
}

// The line lies between 31 and 32 max_tokens: only the 32-token request gets the 400 ms. The other
// bound, 300, leaves a slow machine ample slack and is still clearly below 400.
TEST(EngineSimLoad, ProbeSizedRequestsHaveTheirOwnTtft) {
  SimProcess sim({"--ttft-ms", "0", "--itl-ms", "0", "--probe-ttft-ms", "400"});
  Client client(sim.port());
  EXPECT_GE(time_to_first_text(client, completion_body(32)), 400 - 5);
  EXPECT_LT(time_to_first_text(client, completion_body(31)), 300);
}

TEST(EngineSimEndpoints, MetricsAndModels) {
  SimProcess sim({"--model", "org/m-7b", "--num-gpu-blocks", "1234", "--block-size", "32",
                  "--max-model-len", "8192"});
  Client client(sim.port());
  const Reply metrics = client.exchange(Verb::get, "/metrics");
  EXPECT_EQ(metrics.status, 200u);
  std::string cache_line;
  std::string_view rest = metrics.body;
  // Walks the body line by line. A last line without a newline is still looked at, after which
  // rest becomes empty and the loop ends.
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (line.starts_with("vllm:cache_config_info")) cache_line = std::string(line);
    rest = nl == std::string_view::npos ? "" : rest.substr(nl + 1);
  }
  EXPECT_TRUE(cache_line.starts_with("vllm:cache_config_info{block_size=\"32\",")) << cache_line;
  // The commas on both sides make this match one whole label, not the tail of a longer label name
  // or the start of a longer value.
  EXPECT_NE(cache_line.find(",num_gpu_blocks=\"1234\","), std::string::npos) << cache_line;
  EXPECT_TRUE(cache_line.ends_with("} 1.0")) << cache_line;
  // No completion has been sent, so the gauge reads zero.
  EXPECT_NE(metrics.body.find("vllm:num_requests_running{model_name=\"org/m-7b\"} 0.0"),
            std::string::npos);

  const Reply models = client.exchange(Verb::get, "/v1/models");
  EXPECT_EQ(models.status, 200u);
  EXPECT_TRUE(models.content_type.starts_with("application/json"));
  const auto doc = json::parse(models.body);
  EXPECT_EQ(doc.at("object"), "list");
  EXPECT_EQ(doc.at("data").at(0).at("id"), "org/m-7b");
  EXPECT_EQ(doc.at("data").at(0).at("max_model_len"), 8192);
}

TEST(EngineSimEndpoints, CapacityEndpointFaults) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    unsigned status;
    bool has_cache_line;
  };
  // "None" as the number of blocks is no failure of the endpoint: it still answers 200 and prints
  // the cache line.
  const std::vector<Case> cases = {
      {{"--no-cache-config"}, "/metrics", 200, false},
      {{"--metrics-status", "404"}, "/metrics", 404, false},
      {{"--models-status", "500"}, "/v1/models", 500, false},
      {{"--num-gpu-blocks", "None"}, "/metrics", 200, true},
  };
  for (const auto& c : cases) {
    // The first switch names the case, so each row needs at least one.
    SCOPED_TRACE(c.args[0]);
    SimProcess sim(c.args);
    Client client(sim.port());
    const Reply r = client.exchange(Verb::get, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.find("vllm:cache_config_info{") != std::string::npos, c.has_cache_line);
    if (c.status != 200) {
      // An injected status on these endpoints comes with an HTML page, unlike the JSON error
      // object of the completion paths.
      EXPECT_NE(r.body.find("<html>"), std::string::npos);
    }
  }
}

TEST(EngineSimEndpoints, StatsCountWhatArrivedOnOneConnection) {
  SimProcess sim({"--fast"});
  Client client(sim.port());
  // 32 tokens is the size counted as a probe, which is where probe_requests gets its 1 below.
  const std::string body = completion_body(32, kUsage);
  EXPECT_EQ(client.exchange(Verb::post, "/v1/completions", body).status, 200u);
  EXPECT_EQ(client.exchange(Verb::post, "/v1/completions", "nope").status, 400u);
  // The refused body is kept exactly as it was sent, although it was not JSON.
  EXPECT_EQ(client.exchange(Verb::get, "/sim/last-request").body, "nope");
  const auto stats = json::parse(client.exchange(Verb::get, "/sim/stats").body);
  EXPECT_EQ(stats.at("connections"), 1);
  // Two POSTs, the read of the last request and this stats request itself make 4. The refused POST
  // also counts among the completion requests, but sends no tokens.
  EXPECT_EQ(stats.at("requests"), 4);
  EXPECT_EQ(stats.at("completion_requests"), 2);
  EXPECT_EQ(stats.at("probe_requests"), 1);
  EXPECT_EQ(stats.at("bad_requests"), 1);
  EXPECT_EQ(stats.at("tokens_sent"), 32);

  // Clears the peaks along with the counters, so a later measurement can start afresh on a running
  // process.
  EXPECT_EQ(client.exchange(Verb::post, "/sim/reset").status, 200u);
  const auto after = json::parse(client.exchange(Verb::get, "/sim/stats").body);
  EXPECT_EQ(after.at("completion_requests"), 0);
  EXPECT_EQ(after.at("max_in_flight"), 0);
}

TEST(EngineSimCommandLine, HelpAndBadOptions) {
  const std::string bin = sim_test::sim_binary();
  struct Case {
    // Passed through a shell, so it may hold redirections. popen reads standard output only, and
    // the error cases add 2>&1 to catch what is written to standard error; the help cases go
    // without it and so require the help text on standard output.
    std::string args;
    int status;
    std::string output_part;
  };
  const std::vector<Case> cases = {
      {"--help", 0, "--drop-after-tokens"},
      {"--no-such-switch 2>&1", 2, "unknown option"},
      {"--port 2>&1", 2, "needs a value"},
      {"--capacity 0 2>&1", 2, "invalid value"},
      {"--help", 0, "--prefix-cache on|off"},
      {"--prefix-cache yes 2>&1", 2, "invalid value 'yes' for --prefix-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    FILE* p = popen((bin + " " + c.args).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // Called only after the output was read to its end, since closing the pipe early could kill
    // the child while it writes. pclose returns a wait status, from which WEXITSTATUS takes the
    // exit code.
    const int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_NE(out.find(c.output_part), std::string::npos) << out;
  }
}

}  // namespace
