// What the host and the server around the engine can do to a run: a probe
// whose answer is lost or refused as busy, a controller that reads late or
// not at all, too few file descriptors, a server that wants an API key, a
// model name it does not know, an engine that dies during a point. Every run
// ends soundly and says what happened.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "e2e/fault_support.hpp"

namespace fault {
namespace {

const std::string kNoFirstToken =
    "[bench] recipe disqualified: probe stream ended without producing a first token\n";

std::string http_answer(int status, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

constexpr std::string_view kKey = "sk-test-7f3a9c";

// How the harness is started.
enum class Launch {
  plain,
  read_late,     // standard output a small non-blocking pipe, read 3 s late
  few_files,     // `ulimit -n 40` (soft and hard) before the harness starts
  with_api_key,  // OPENAI_API_KEY set
  full_output,   // standard output is /dev/full: every write fails
};

struct Case {
  const char* name;
  ScriptedEngine::Script script = answer_well;
  Launch launch = Launch::plain;
  std::string get_answer = {};  // the engine's answer to GETs (404 when empty)
  unsigned max_parallel = 1;
  int exit_code = 0;
  std::vector<std::string> course = {};   // events of the records, when checked
  std::vector<std::string> err_has = {};  // lines (or their starts) standard error holds
  std::string err_tail = {};
  std::vector<std::string> err_contains = {};  // anywhere on standard error
  std::vector<std::string> caveats = {};       // in the figures file, in order
  double max_seconds = 30;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kOkRun = {"phase:warmup", "phase:probe", "phase:ladder", "point",
                                         "result:ok"};
const std::vector<std::string> kNoProbe = {"phase:warmup", "phase:probe"};
const std::vector<std::string> kDisqualified = {"phase:warmup", "phase:probe",
                                                "result:disqualified"};

// The probe gets `fault` on its first `times` sendings, then a good answer.
ScriptedEngine::Script probe_fails(int times,
                                   std::function<void(ScriptedEngine::Exchange&)> fault) {
  auto sent = std::make_shared<std::atomic<int>>(0);
  return [=](ScriptedEngine::Exchange& ex) {
    if (!is_probe(ex.request)) return answer_honestly(ex);
    if ((*sent)++ < times) return fault(ex);
    answer_probe(ex);
  };
}

// Answers only requests that carry the key, and refuses the two requests of
// item 3 with an error that echoes it.
void answer_with_key_only(ScriptedEngine::Exchange& ex) {
  const std::string field = "\r\nauthorization: bearer " + std::string(kKey) + "\r\n";
  const bool keyed = lower(ex.request.head).find(lower(field)) != std::string::npos;
  if (!keyed || ex.request.body.find("Describe item 3 ") != std::string::npos) {
    ex.write(
        http_answer(401, R"({"error":{"message":"no access for )" + std::string(kKey) + R"("}})"));
    return;
  }
  answer_well(ex);
}

class FaultHost : public ::testing::TestWithParam<Case> {};

TEST_P(FaultHost, EndsSoundlyAndSaysWhy) {
  const Case& c = GetParam();
  ScriptedEngine engine(c.script);
  if (!c.get_answer.empty()) engine.set_get_answer(c.get_answer);
  Workspace ws;
  test_support::TempDir out;
  const auto figures_path = (out.path() / "figures.jsonl").string();
  auto args = ws.job(engine.base_url(), c.max_parallel);
  if (!c.caveats.empty()) args.insert(args.end(), {"--figures", figures_path});
  const auto timeout = std::chrono::milliseconds(static_cast<long>(c.max_seconds * 1000) + 30000);
  std::vector<std::string> argv{test_support::bench_path()};
  argv.insert(argv.end(), args.begin(), args.end());
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer tests memory for a type check through a
  // pipe; with every descriptor taken, it finds every object invalid.
  if (c.launch == Launch::few_files)
    GTEST_SKIP() << "runs out of descriptors, which the sanitizers need";
#endif
  const BenchRun run = [&] {
    switch (c.launch) {
      case Launch::read_late:
        return BenchRun(test_support::run_process_read_late(argv, 3s, timeout));
      case Launch::few_files:
        argv.insert(argv.begin(), {"/bin/sh", "-c", R"(ulimit -n 40 && exec "$0" "$@")"});
        return BenchRun(test_support::run_process(argv, {}, timeout));
      case Launch::full_output:
        argv.insert(argv.begin(), {"/bin/sh", "-c", R"(exec "$0" "$@" >/dev/full)"});
        return BenchRun(test_support::run_process(argv, {}, timeout));
      case Launch::with_api_key:
        return BenchRun(
            test_support::run_harness(args, {"OPENAI_API_KEY=" + std::string(kKey)}, timeout));
      case Launch::plain:
        break;
    }
    return run_bench(args, timeout);
  }();

  expect_sound(run);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_LT(run.seconds, c.max_seconds);
  if (!c.course.empty()) {
    EXPECT_EQ(run.course(), c.course) << run.err;
  }
  expect_diagnostics(run, c.err_has, c.err_tail);
  for (const auto& text : c.err_contains)
    EXPECT_NE(run.err.find(text), std::string::npos) << "missing: " << text << "\n" << run.err;
  if (!c.caveats.empty()) {
    std::ifstream in(figures_path);
    std::vector<std::string> caveats;
    for (std::string line; std::getline(in, line);) {
      const auto figure = boost::json::parse(line).as_object();
      if (figure.at("kind") == "caveat") caveats.emplace_back(figure.at("caveat").as_string());
    }
    EXPECT_EQ(caveats, c.caveats);
  }
  // The key goes to the server and nowhere else.
  EXPECT_EQ(run.out.find(kKey), std::string::npos);
  EXPECT_EQ(run.err.find(kKey), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FaultHost,
    ::testing::Values(
        // A probe that gets no response head measured nothing: it is asked
        // again, then the run goes on without a verdict from it, saying why.
        Case{.name = "probe_connection_reset_every_time",
             .script = probe_fails(99, [](auto& ex) { ex.reset(); }),
             .course = kOkRun,
             .err_has = {"[bench] probe attempt 1 of 4 failed: response \"Connection reset by "
                         "peer\"; trying again in 1 s\n",
                         "[bench] probe attempt 3 of 4 failed: "},
             .err_tail = "[bench] probe got no measurable response after 4 attempts: response "
                         "\"Connection reset by peer\"\n"},
        // A 200 head and no text, however the stream ends, is the engine's
        // answer without a first token: asked again, then disqualified.
        Case{.name = "probe_closed_after_the_head",
             .script = probe_fails(99,
                                   [](auto& ex) {
                                     ex.write(stream_head_chunked);
                                     ex.close();
                                   }),
             .course = kDisqualified,
             .err_has = {"[bench] probe attempt 1 of 4 failed: stream broken \"the server closed "
                         "the connection before a finish\"; trying again in 1 s\n",
                         "[bench] probe attempt 3 of 4 failed: "},
             .err_tail = kNoFirstToken},
        Case{.name = "probe_with_broken_framing",
             .script = probe_fails(99,
                                   [](auto& ex) {
                                     ex.write(stream_head_chunked);
                                     ex.write("1;" + std::string(5000, 'e') + "\r\nx\r\n");
                                     ex.close();
                                   }),
             .course = kDisqualified,
             .err_has = {"[bench] probe attempt 3 of 4 failed: stream broken \"chunk size line "
                         "too long\"; trying again in 1 s\n"},
             .err_tail = kNoFirstToken},
        Case{.name = "probe_refused_as_busy_once",
             .script = probe_fails(1,
                                   [](auto& ex) {
                                     ex.write(http_answer(
                                         503, R"({"error":{"message":"loading model"}})"));
                                   }),
             .course = kOkRun,
             .err_has = {"[bench] probe attempt 1 of 4 failed: HTTP 503 \"loading model\"; "
                         "trying again in 1 s\n"},
             .err_tail = nvml_notice + "[bench] probe attempt 1 of 4 failed: HTTP 503 \"loading "
                                       "model\"; trying again in 1 s\n"},
        Case{.name = "probe_refused_as_busy_every_time",
             .script = probe_fails(99,
                                   [](auto& ex) {
                                     ex.write(http_answer(
                                         503, R"({"error":{"message":"loading model"}})"));
                                   }),
             .exit_code = 1,
             .course = kNoProbe,
             .err_tail = "[bench] harness failure: engine produced no measurable response: probe "
                         "request failed with HTTP 503: loading model\n"},
        // A controller that reads its pipe late still gets every record whole.
        Case{.name = "non_blocking_stdout_read_late",
             .launch = Launch::read_late,
             .course = kOkRun,
             .err_tail = nvml_notice},
        // Records that cannot be written are lost, said once; the run still
        // ends with its verdict and its exit status.
        Case{.name = "standard_output_that_takes_nothing",
             .launch = Launch::full_output,
             .err_tail = nvml_notice +
                         "[bench] standard output failed: No space left on device; this record "
                         "and every later one are lost\n"},
        // Too few descriptors for the top point: said at start, and the
        // requests that found none are the harness's failures, each counted.
        Case{.name = "open_file_limit_below_max_parallel",
             .script =
                 [](auto& ex) {
                   if (is_probe(ex.request)) return answer_probe(ex);
                   ex.sleep(20ms);
                   answer_honestly(ex);
                 },
             .launch = Launch::few_files,
             .max_parallel = 64,
             .course = {"phase:warmup", "phase:probe", "phase:ladder", "point", "point",
                        "result:ok"},
             .err_has = {"[bench] open-file limit 40 is below the ", "[bench] point c=64: "},
             .err_contains =
                 {" \xC3\x97 harness out of file descriptors \"Too many open files\"\n"}},
        // The server wants a key: the harness sends it, and masks it where
        // the server echoes it back.
        Case{.name = "server_requiring_an_api_key",
             .script = answer_with_key_only,
             .launch = Launch::with_api_key,
             .course = kOkRun,
             .err_has = {"[bench] point c=1: 2 of N requests failed: 2 \xC3\x97 HTTP 401 \"no "
                         "access for ***\"\n",
                         "[bench] the engine answered HTTP 401 Unauthorized: it refused the API "
                         "key in OPENAI_API_KEY\n"}},
        Case{.name = "model_the_server_does_not_list",
             .get_answer = http_answer(
                 200, R"({"object":"list","data":[{"id":"llama-3.1-8b"},{"id":"sim-model-2"}]})"),
             .course = kOkRun,
             .err_has = {"[bench] the model \"sim-model\" is not among the models the server "
                         "lists: \"llama-3.1-8b\", \"sim-model-2\"; a server that ignores the "
                         "name answers with its own model\n"}},
        // The engine dies after six ladder requests: the point keeps its
        // figures, and the line says where the headline comes from.
        Case{.name = "engine_dying_during_a_point",
             .script =
                 [](auto& ex) {
                   static std::atomic<int> ladder{0};
                   if (is_probe(ex.request)) {
                     ladder = 0;
                     return answer_probe(ex);
                   }
                   if (!ex.request.warmup() && ladder++ >= 6) return ex.close();
                   answer_honestly(ex);
                 },
             .course = kOkRun,
             .err_has = {"[bench] the engine stopped answering during the point at c=1: "},
             // The scripted engine has no metrics page: no engine view either.
             .caveats = {"engine_page_unread", "engine_stopped_answering",
                         "headline_from_stopped_engine"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fault
