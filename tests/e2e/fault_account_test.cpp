// Misconfigured runs and misbehaving engines, as a user first meets them:
// every way a request fails is named on standard error, a run that cannot
// reach the engine ends within seconds, and bad job or corpus input is
// refused before anything is sent.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/fault_support.hpp"

namespace fault {
namespace {

const std::string kNoRequestsCompleted =
    "[bench] harness failure: engine produced no measurable response: first ladder point "
    "completed no requests\n";

// One handshake waits out its bound (after the models list's shorter one);
// the others would wait just as long.
const std::string kNoHandshake =
    "[bench] the engine cannot be reached: every warm-up request failed: 1 \xC3\x97 TLS "
    "\"Connection timed out\"; the server may speak plain http on this port\n";

// Ladder requests carry the corpus's prompts in turn; at concurrency 1 the
// point sends 15 or 16 (its size follows the probe's timing), so item 3 of
// the 8 goes out twice (requests 3 and 11).
bool doomed(const Request& r) { return r.body.find("Describe item 3 ") != std::string::npos; }

// Warm-up and probe answered well; the doomed ladder requests get `fault`.
ScriptedEngine::Script failing_twice(std::function<void(ScriptedEngine::Exchange&)> fault) {
  return [fault](ScriptedEngine::Exchange& ex) {
    if (is_probe(ex.request)) return answer_probe(ex);
    if (!ex.request.warmup() && doomed(ex.request)) return fault(ex);
    answer_honestly(ex);
  };
}

// An honest answer whose usage says the engine read only 100 prompt tokens.
void answer_with_cut_prompt(ScriptedEngine::Exchange& ex) {
  const unsigned n = ex.request.max_tokens();
  std::string events;
  for (unsigned i = 1; i <= n; ++i) events += text_event(" tok", i == n ? "length" : "");
  events += R"(data: {"choices":[],"usage":{"prompt_tokens":100,"completion_tokens":)" +
            std::to_string(n) + "}}\n\ndata: [DONE]\n\n";
  ex.write(chunked_answer(events));
}

// Eight prompts of about 2000 bytes: 500 tokens by the rule of thumb, more
// than the balanced profile's 256.
std::string long_prompts() {
  std::string corpus;
  for (int i = 0; i < 8; ++i)
    corpus +=
        R"({"prompt":"Describe item )" + std::to_string(i) + " " + std::string(2000, 'x') + "\"}\n";
  return corpus;
}

std::string http_error(int status, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " Error\r\ncontent-type: application/json\r\ncontent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Control characters a hostile server may send to a terminal, as JSON
// escapes: OSC title, BEL, DEL, the C1 CSI and a right-to-left override.
constexpr std::string_view kHostileJson =
    R"(evil \u001b]0;pwned\u0007 \u007f \u009b31m \u202egnirts)";
constexpr std::string_view kHostileRaw =
    "evil \x1b]0;pwned\x07 \x7f \xC2\x9B"
    "31m \xE2\x80\xAE"
    "gnirts";
constexpr std::string_view kHostileShown =
    R"(evil \u001b]0;pwned\u0007 \u007f \u009b31m \u202egnirts)";

// Where the harness is pointed.
enum class Target {
  scripted,  // the scripted engine
  refused,   // a port nobody listens on
  silent,    // a port that accepts connections and never reads them
  none,      // the job is refused before any connection
};

struct Case {
  const char* name;
  Target target = Target::scripted;
  ScriptedEngine::Script script = {};
  // The baseUrl from the target's http URL (scheme, host and port).
  std::function<std::string(const std::string& url)> base_url = [](const std::string& u) {
    return u;
  };
  std::optional<std::string> corpus = {};  // replaces the corpus file
  bool huge_corpus = false;                // a sparse corpus file of 257 MiB
  bool closed_stdout = false;
  int exit_code = 0;
  std::vector<std::string> err_has = {};  // lines (or their starts) standard error must hold
  std::string err_tail = {};              // what standard error ends with
  bool nothing_sent = false;              // the engine saw no connection at all
  double max_seconds = 60;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A port that takes connections into its backlog and never accepts or reads:
// a TLS client's handshake gets no answer.
class SilentListener {
 public:
  SilentListener() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

std::string closed_port_url() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return "http://127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

std::string as_https(const std::string& url) { return "https" + url.substr(4); }

class FaultAccount : public ::testing::TestWithParam<Case> {};

TEST_P(FaultAccount, SaysWhatWentWrongAndEndsSoundly) {
  const Case& c = GetParam();
  std::optional<ScriptedEngine> engine;
  std::optional<SilentListener> silent;
  std::string url = "http://127.0.0.1:9";
  std::vector<std::string> heads;  // every request head the engine read
  std::mutex heads_mutex;
  switch (c.target) {
    case Target::scripted:
    case Target::none:
      engine.emplace([&](ScriptedEngine::Exchange& ex) {
        {
          std::lock_guard lock(heads_mutex);
          heads.push_back(ex.request.head);
        }
        if (c.script) return c.script(ex);
        if (is_probe(ex.request)) return answer_probe(ex);
        answer_honestly(ex);
      });
      url = engine->base_url();
      break;
    case Target::refused:
      url = closed_port_url();
      break;
    case Target::silent:
      silent.emplace();
      url = silent->url();
      break;
  }

  Workspace ws;
  if (c.corpus) ws.write_corpus(*c.corpus);
  if (c.huge_corpus) std::filesystem::resize_file(ws.corpus_file(), (257u << 20));
  const auto args = ws.job(c.base_url(url), 1);
  const auto timeout = std::chrono::milliseconds(static_cast<long>(c.max_seconds * 1000) + 30000);
  const BenchRun run =
      c.closed_stdout ? run_bench_without_stdout(args, timeout) : run_bench(args, timeout);

  expect_sound(run);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_LT(run.seconds, c.max_seconds);
  for (const auto& r : run.records()) {
    if (r.at("event") == "result") {
      EXPECT_NE(r.at("status"), "disqualified") << run.err;
    }
  }
  expect_diagnostics(run, c.err_has, c.err_tail);
  if (c.nothing_sent) {
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->connections(), 0);
  }
  // Nothing but requests reached the engine: no record went into a socket.
  std::lock_guard lock(heads_mutex);
  for (const auto& head : heads)
    EXPECT_TRUE(head.starts_with("POST ") || head.starts_with("GET ")) << head;
  // No byte a terminal would act on reaches standard error raw.
  for (std::string_view raw : {"\x1b", "\x07", "\x7f", "\xC2\x9B", "\xE2\x80\xAE"})
    EXPECT_EQ(run.err.find(raw), std::string::npos) << run.err;
}

std::string bad_url_failure(std::string_view why) {
  return "[bench] harness failure: job is invalid: " + std::string(why) + "\n";
}

const std::string kPointOk = std::string(nvml_notice);

// llama.cpp's report of a failure after its 200 head, and what the point says of it.
constexpr std::string_view kLlamaError =
    R"(error: {"code":500,"message":"context shift is disabled","type":"server_error"})"
    "\n\n";
const std::string kLlamaErrorFailures =
    "[bench] point c=1: 2 of N requests failed: 2 \xC3\x97 stream broken "
    "\"context shift is disabled\"\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, FaultAccount,
    ::testing::Values(
        // The failure account: each stage, grouped, with the server's words.
        Case{
            .name = "http_500_with_an_error_body",
            .script = failing_twice([](auto& ex) {
              ex.write(http_error(
                  500,
                  R"({"error":{"code":500,"message":"failed to find free space in the KV cache","type":"server_error"}})"));
            }),
            .err_has = {"[bench] point c=1: 2 of N requests failed: 2 \xC3\x97 HTTP 500 "
                        "\"failed to find free space in the KV cache\"\n"}},
        Case{.name = "in_stream_data_error",
             .script = failing_twice([](auto& ex) {
               ex.write(chunked_answer(
                   R"(data: {"error":{"object":"error","message":"KV cache is full","code":500}})"
                   "\n\ndata: [DONE]\n\n"));
             }),
             .err_has = {"[bench] point c=1: 2 of N requests failed: 2 \xC3\x97 stream broken "
                         "\"KV cache is full\"\n"}},
        Case{.name = "in_stream_error_line",
             .script = failing_twice([](auto& ex) {
               ex.write(chunked_answer(text_event(" tok") + std::string(kLlamaError)));
             }),
             .err_has = {kLlamaErrorFailures}},
        // llama.cpp ends the stream with [DONE] after its error line.
        Case{.name = "in_stream_error_line_then_done",
             .script = failing_twice([](auto& ex) {
               ex.write(chunked_answer(text_event(" tok") + std::string(kLlamaError) +
                                       "data: [DONE]\n\n"));
             }),
             .err_has = {kLlamaErrorFailures}},
        // An engine that does not stop at max_tokens is cut off after it and
        // its slack, at once and without holding what it sends.
        Case{.name = "text_events_forever",
             .script = failing_twice([](auto& ex) {
               ex.write(stream_head_chunked);
               std::string events;
               for (int i = 0; i < 100; ++i) events += text_event(" tok");
               const std::string piece = chunk(events);
               for (int i = 0; i < 1000000 && ex.write(piece); ++i) {
               }
             }),
             .err_has = {"[bench] point c=1: 2 of N requests failed: 2 \xC3\x97 stream broken "
                         "\"the engine sent more than 256 tokens\"\n"}},
        // One byte of comment a second keeps every wait short of its end; the
        // request's whole bound ends it. The probe's bound is the shortest:
        // its 10.5 s first-token wait and 32 s for its 32 tokens.
        Case{.name = "comment_trickle_after_the_first_token",
             .script =
                 [](auto& ex) {
                   if (!is_probe(ex.request)) return answer_honestly(ex);
                   ex.write(stream_head_chunked);
                   ex.write(chunk(text_event(" tok")));
                   for (int i = 0; i < 600 && ex.write(chunk(":\n")); ++i) ex.sleep(1s);
                 },
             .err_has = {"[bench] probe got no measurable response after 1 attempt: stream "
                         "broken \"the request ran past its 42 s bound\"\n"},
             .max_seconds = 50},
        // The last token is half a UTF-16 pair and carries the finish reason.
        Case{.name = "lone_surrogate_in_the_last_token",
             .script = failing_twice([](auto& ex) {
               std::string events;
               for (int i = 1; i < 256; ++i) events += text_event(" tok");
               ex.write(
                   chunked_answer(events + text_event(R"(\ud83d)", "length") + "data: [DONE]\n\n"));
             }),
             .err_tail = kPointOk},
        Case{.name = "status_lines_without_a_reason",
             .script =
                 [](auto& ex) {
                   ex.write(
                       "HTTP/1.1 200\r\ncontent-type: text/event-stream\r\n"
                       "transfer-encoding: chunked\r\n\r\n");
                   const unsigned n = ex.request.max_tokens();
                   for (unsigned i = 1; i <= n; ++i) {
                     if (is_probe(ex.request)) ex.sleep(20ms);
                     ex.write(chunk(text_event(" tok", i == n ? "length" : "")));
                   }
                   ex.write(chunk(usage_event(n) + "data: [DONE]\n\n") + "0\r\n\r\n");
                 },
             .err_tail = kPointOk},
        Case{.name = "short_stop_with_length",
             .script = failing_twice([](auto& ex) { ex.write(chunked_answer(honest_events(5))); }),
             .err_has = {"[bench] point c=1: 2 of N requests failed: 2 \xC3\x97 short stop: 5 "
                         "of 256 tokens, finish_reason \"length\"\n"}},
        // A server that resets a kept connection after reading its request,
        // before one byte of an answer: from the client's side the same as a
        // close that crossed the request, so it goes out once more on a new
        // connection, is answered there, and the point's line counts it.
        Case{.name = "reset_after_reading_on_a_kept_connection",
             .script =
                 [](auto& ex) {
                   if (is_probe(ex.request)) return answer_probe(ex);
                   if (!ex.request.warmup() && doomed(ex.request) && ex.number > 1)
                     return ex.reset();
                   answer_honestly(ex);
                 },
             .err_has = {"[bench] point c=1: 2 requests resent on a new connection\n"}},
        Case{.name = "stream_broken_after_a_token",
             .script = failing_twice([](auto& ex) {
               ex.write(stream_head_chunked);
               ex.write(chunk(text_event(" tok")));
               ex.close();
             }),
             .err_has = {"[bench] point c=1: 2 of N requests failed: 2 \xC3\x97 stream broken"}},
        Case{.name = "hostile_text_in_an_error_body",
             .script = failing_twice([](auto& ex) {
               ex.write(http_error(
                   503, R"({"error":{"message":")" + std::string(kHostileJson) + R"("}})"));
             }),
             .err_has = {"[bench] point c=1: 2 of N requests failed: 2 \xC3\x97 HTTP 503 \"" +
                         std::string(kHostileShown) + "\"\n"}},
        Case{.name = "hostile_text_in_the_harness_failure",
             .script =
                 [](auto& ex) {
                   if (!is_probe(ex.request)) return answer_honestly(ex);
                   ex.write(http_error(400, kHostileRaw));
                 },
             .exit_code = 1,
             .err_tail = "[bench] harness failure: engine produced no measurable response: probe "
                         "request failed with HTTP 400: " +
                         std::string(kHostileShown) + "\n"},
        // Framing that never ends costs a request, never the harness's memory.
        Case{.name = "endless_chunk_extension",
             .script = failing_twice([](auto& ex) {
               ex.write(stream_head_chunked);
               ex.write("1;ext=");
               const std::string flood(64 * 1024, 'e');
               for (int i = 0; i < 1024 && ex.write(flood); ++i) {
               }
             }),
             .err_has = {"[bench] point c=1: 2 of N requests failed: 2 \xC3\x97 stream broken "
                         "\"chunk size line too long\"\n"}},
        Case{.name = "endless_response_head",
             .script = failing_twice([](auto& ex) {
               ex.write("HTTP/1.1 200 OK\r\nx-filler: ");
               const std::string flood(64 * 1024, 'h');
               for (int i = 0; i < 1024 && ex.write(flood); ++i) {
               }
             }),
             .err_has = {"[bench] point c=1: 2 of N requests failed: 2 \xC3\x97 response"}},
        // Interim heads before every answer, the probe's included: each answer
        // still goes to its own request.
        Case{.name = "interim_heads_before_every_answer",
             .script =
                 [](auto& ex) {
                   ex.write(
                       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n"
                       "link: </style.css>\r\n\r\n");
                   if (is_probe(ex.request)) return answer_probe(ex);
                   answer_honestly(ex);
                 },
             .err_tail = kPointOk},
        // An engine that reads only part of each prompt says so in its usage.
        Case{.name = "engine_truncating_prompts",
             .script =
                 [](auto& ex) {
                   if (is_probe(ex.request)) return answer_probe(ex);
                   answer_with_cut_prompt(ex);
                 },
             .corpus = long_prompts(),
             .err_has = {"[bench] the engine may be truncating prompts: it reported 100 prompt "
                         "tokens per request on average, the prompts sent hold about 256 "
                         "tokens\n"}},
        // Nothing can work: the run ends after the warm-up, with the failure
        // the first ladder point would have given.
        Case{.name = "connection_refused",
             .target = Target::refused,
             .exit_code = 1,
             .err_has = {"[bench] the engine cannot be reached: every warm-up request failed: "
                         "5 \xC3\x97 connect"},
             .err_tail = kNoRequestsCompleted,
             .max_seconds = 20},
        Case{.name = "unknown_host",
             .target = Target::none,
             .base_url =
                 [](const std::string&) { return std::string("http://no-such-host.invalid:8000"); },
             .exit_code = 1,
             .err_has = {"[bench] the engine cannot be reached: every warm-up request failed: "
                         "5 \xC3\x97 resolve"},
             .err_tail = kNoRequestsCompleted},
        Case{.name = "https_to_a_plain_port_that_holds_the_connection",
             .script = [](auto& ex) { ex.stall(); },
             .base_url = as_https,
             .exit_code = 1,
             .err_has = {kNoHandshake},
             .err_tail = kNoRequestsCompleted,
             .max_seconds = 25},
        Case{.name = "a_port_that_never_answers_the_handshake",
             .target = Target::silent,
             .base_url = as_https,
             .exit_code = 1,
             .err_has = {kNoHandshake},
             .err_tail = kNoRequestsCompleted,
             .max_seconds = 25},
        // Bad baseUrl: refused before anything is sent, the password never echoed.
        Case{.name = "file_url",
             .target = Target::none,
             .base_url = [](const std::string&) { return std::string("file:///etc/passwd"); },
             .exit_code = 1,
             .err_tail = bad_url_failure("baseUrl must use http or https"),
             .nothing_sent = true},
        Case{.name = "space_in_the_host",
             .target = Target::none,
             .base_url = [](const std::string&) { return std::string("http://local host:8000"); },
             .exit_code = 1,
             .err_tail = bad_url_failure("baseUrl is not an absolute URL"),
             .nothing_sent = true},
        Case{.name = "port_0",
             .target = Target::none,
             .base_url = [](const std::string&) { return std::string("http://127.0.0.1:0"); },
             .exit_code = 1,
             .err_tail = bad_url_failure("baseUrl port must be between 1 and 65535"),
             .nothing_sent = true},
        Case{.name = "port_99999",
             .target = Target::none,
             .base_url = [](const std::string&) { return std::string("http://127.0.0.1:99999"); },
             .exit_code = 1,
             .err_tail = bad_url_failure("baseUrl port must be between 1 and 65535"),
             .nothing_sent = true},
        Case{.name = "query",
             .target = Target::none,
             .base_url = [](const std::string& u) { return u + "/?x=1"; },
             .exit_code = 1,
             .err_tail = bad_url_failure("baseUrl must not have a query"),
             .nothing_sent = true},
        Case{.name = "fragment",
             .target = Target::none,
             .base_url = [](const std::string& u) { return u + "#frag"; },
             .exit_code = 1,
             .err_tail = bad_url_failure("baseUrl must not have a fragment"),
             .nothing_sent = true},
        // A NUL would end the name at the resolver: localhost would be reached.
        Case{.name = "nul_in_the_host",
             .target = Target::none,
             .base_url =
                 [](const std::string& u) {
                   return "http://localhost%00.evil.example" + u.substr(u.rfind(':'));
                 },
             .exit_code = 1,
             .err_tail = bad_url_failure("baseUrl host holds a control character"),
             .nothing_sent = true},
        Case{.name = "user_and_password",
             .target = Target::none,
             .base_url = [](const std::string& u) { return "http://user:secret@" + u.substr(7); },
             .exit_code = 1,
             .err_tail = bad_url_failure("baseUrl must not hold user information"),
             .nothing_sent = true},
        // Standard output closed: the records go nowhere, never into a socket,
        // and the run ends as it would have, saying once that they are lost.
        Case{.name = "closed_stdout",
             .closed_stdout = true,
             .err_tail = kPointOk +
                         "[bench] standard output failed: Bad file descriptor; this record and "
                         "every later one are lost\n"},
        // Corpus files.
        Case{.name = "oversized_corpus",
             .target = Target::none,
             .huge_corpus = true,
             .exit_code = 1,
             .err_has = {"[bench] harness failure: corpus error: read "},
             .err_tail = ": the file is larger than 256 MiB\n",
             .nothing_sent = true},
        Case{.name = "corpus_with_a_byte_order_mark",
             .corpus = "\xEF\xBB\xBF{\"prompt\":\"Describe item 0 briefly.\"}\n",
             .err_tail = kPointOk}),
    [](const auto& info) { return std::string(info.param.name); });

// The same account as data: a controller reads the figures file, not the line.
TEST(FaultAccountFigures, TheFailedRequestsAndTheirWordsAreInTheFiguresFile) {
  ScriptedEngine engine(failing_twice([](auto& ex) {
    ex.write(http_error(500, R"({"error":{"code":500,"message":"KV cache full"}})"));
  }));
  Workspace ws;
  test_support::TempDir out;
  const auto figures_path = (out.path() / "figures.jsonl").string();
  auto args = ws.job(engine.base_url(), 1);
  args.insert(args.end(), {"--figures", figures_path});
  const BenchRun run = run_bench(args, 60s);
  expect_sound(run);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::ifstream in(figures_path);
  std::vector<boost::json::object> failures;
  for (std::string line; std::getline(in, line);) {
    auto figure = boost::json::parse(line).as_object();
    if (figure.at("kind") == "failures") failures.push_back(std::move(figure));
  }
  ASSERT_EQ(failures.size(), 1u) << run.err;
  const auto& f = failures[0];
  EXPECT_EQ(f.at("concurrency").to_number<int>(), 1);
  EXPECT_EQ(f.at("failed").to_number<int>(), 2);
  EXPECT_GT(f.at("requests").to_number<int>(), 2);
  EXPECT_EQ(boost::json::serialize(f.at("groups")),
            R"([{"count":2,"message":"KV cache full","stage":"http_status","status":500}])");
}

}  // namespace
}  // namespace fault
