// Engines that break the connection: a reset before or
// after the first token, answers dripped byte by byte, garbage between the
// events, a listener that stops taking connections under load, and a TLS 1.3
// server whose session tickets wait on every idle connection.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/fault_support.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_authority.hpp"

namespace fault {
namespace {

const std::string kNoRequestsCompleted =
    "[bench] harness failure: engine produced no measurable response: first ladder point "
    "completed no requests\n";

struct SimCase {
  const char* name;
  std::vector<std::string> sim_args;
  int exit_code;
  std::vector<std::string> course;
  std::string err_tail;  // what standard error ends with
  bool every_request_completes;
};

void PrintTo(const SimCase& c, std::ostream* os) { *os << c.name; }

class FaultSim : public ::testing::TestWithParam<SimCase> {};

TEST_P(FaultSim, RecordsMatchWhatTheEngineDid) {
  const auto& c = GetParam();
  auto args = quick_sim_with_slow_probe();
  args.insert(args.end(), c.sim_args.begin(), c.sim_args.end());
  Simulator sim(args);
  Workspace ws;
  auto run = run_bench(ws.job(sim.base_url(), 2), 90s);
  expect_sound(run);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_EQ(run.course(), c.course);
  EXPECT_TRUE(run.err.ends_with(c.err_tail)) << run.err;
  if (!c.every_request_completes) return;
  auto result = run.result();
  ASSERT_FALSE(result.is_null());
  for (const auto& entry : result.at("metrics").at("ladder").as_array())
    EXPECT_TRUE(completed_every_prompt(entry, {.tokens = 256}));
}

const std::vector<std::string> kFullThroughputRun{"phase:warmup", "phase:probe", "phase:ladder",
                                                  "point",        "point",       "result:ok"};

INSTANTIATE_TEST_SUITE_P(Engines, FaultSim,
                         ::testing::Values(
                             // One token, then the reset, every time: the probe
                             // measures nothing and the ladder starts without it,
                             // but its first point completes nothing.
                             SimCase{"reset_after_first_token",
                                     {"--drop-after-tokens", "1"},
                                     1,
                                     {"phase:warmup", "phase:probe", "phase:ladder"},
                                     kNoRequestsCompleted,
                                     false},
                             // Every event written in small pieces with pauses between them.
                             SimCase{"slow_drip",
                                     {"--split-events", "--split-gap-us", "50"},
                                     0,
                                     kFullThroughputRun,
                                     std::string(nvml_notice),
                                     true},
                             // Comments, garbage lines and non-JSON data lines between the events.
                             SimCase{"garbage_between_events",
                                     {"--malformed-events"},
                                     0,
                                     kFullThroughputRun,
                                     std::string(nvml_notice),
                                     true},
                             // Event lines ending in CRLF and a fresh connection for every request.
                             SimCase{"crlf_and_no_keep_alive",
                                     {"--crlf", "--close-after-response"},
                                     0,
                                     kFullThroughputRun,
                                     std::string(nvml_notice),
                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A listener that takes three connections, then closes its listening socket:
// requests that need a new connection are refused while the kept ones go on.
TEST(FaultTransport, ListenerThatStopsAcceptingUnderLoad) {
  ScriptedEngine engine(
      [](ScriptedEngine::Exchange& ex) {
        if (is_probe(ex.request))
          answer_probe(ex);
        else
          answer_honestly(ex);
      },
      /*max_accepts=*/3);
  Workspace ws;
  auto run = run_bench(ws.job(engine.base_url(), 8), 90s);
  expect_sound(run);
  EXPECT_LE(engine.connections(), 3);
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  auto result = run.result();
  ASSERT_FALSE(result.is_null());
  const auto& metrics = result.at("metrics");
  const auto& ladder = metrics.at("ladder").as_array();
  ASSERT_GE(ladder.size(), 1u);
  // Concurrency 1 runs on a kept connection and completes everything.
  EXPECT_EQ(ladder[0].at("concurrency"), 1);
  EXPECT_TRUE(completed_every_prompt(ladder[0], {.tokens = 256}));
  // At 8, at most the requests of the three connections complete; the point
  // is either measured with its failures or listed as failed.
  if (ladder.size() == 2) {
    const auto& m = ladder[1].at("result");
    EXPECT_LT(m.at("completed").to_number<std::int64_t>(),
              ladder[1].at("num_prompts").to_number<std::int64_t>());
  } else {
    EXPECT_EQ(metrics.at("truncated"), "engine_failed");
    EXPECT_EQ(metrics.at("failed_points").as_array().size(), 1u);
  }
}

// A server that announces keep-alive yet closes each connection a moment
// after its answer, as some engines do. The close crosses the next request
// on the wire, unread: that request goes out again on a new connection. No
// prompt is lost to it, and each point's line counts the resends.
TEST(FaultTransport, ServerThatClosesAMomentAfterEachAnswer) {
  ScriptedEngine engine([](ScriptedEngine::Exchange& ex) {
    if (is_probe(ex.request)) return answer_probe(ex);
    answer_honestly(ex);
    ex.sleep(5ms);
    ex.close();
  });
  Workspace ws;
  auto run = run_bench(ws.job(engine.base_url(), 2), 90s);
  expect_sound(run);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("requests failed"), std::string::npos) << run.err;
  const std::regex resent_line(
      R"(\[bench\] point c=\d+: \d+ requests? resent on a new connection\n)");
  EXPECT_TRUE(std::regex_search(run.err, resent_line)) << run.err;
  auto result = run.result();
  ASSERT_FALSE(result.is_null());
  const auto& ladder = result.at("metrics").at("ladder").as_array();
  ASSERT_FALSE(ladder.empty());
  for (const auto& entry : ladder) EXPECT_TRUE(completed_every_prompt(entry, {.tokens = 256}));
}

// A TLS 1.3 server sends session tickets after each handshake; the
// connections opened before a point must still carry its first requests.
// The server's slow handshake would show in the TTFT of any request that
// connected inside the point, and every extra connection in its count.
TEST(FaultTransport, TlsSessionTicketsCostNoConnectionInsideAPoint) {
  test_tls::TestAuthority authority;
  test_support::TempDir trust("trust-");
  const std::string ca_file = trust.write("ca.pem", authority.ca_pem());
  test_server::ScriptedServer server(
      [](const std::string& text) {
        test_server::Reply reply{.pieces = {}, .close_after = false};
        // The models list and the metrics page: this engine has neither.
        if (text.starts_with("GET ")) {
          reply.pieces.push_back({"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
          return reply;
        }
        const auto body_at = text.find("\r\n\r\n") + 4;
        Request r{text.substr(0, body_at), text.substr(body_at)};
        if (!is_probe(r)) {
          reply.pieces.push_back({chunked_answer(honest_events(r.max_tokens()))});
          return reply;
        }
        reply.pieces.push_back({std::string(stream_head_chunked)});
        for (unsigned i = 1; i <= 32; ++i)
          reply.pieces.push_back({chunk(text_event(" tok", i == 32 ? "length" : "")), 20ms});
        reply.pieces.push_back({chunk(usage_event(32) + "data: [DONE]\n\n") + "0\r\n\r\n"});
        return reply;
      },
      test_server::Options{.tls = &authority, .handshake_delay = 500ms});
  Workspace ws;
  BenchRun run{
      test_support::run_harness(ws.job(server.url(), 4), {"SSL_CERT_FILE=" + ca_file}, 90s)};
  expect_sound(run);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, nvml_notice);
  // One connection per worker of the widest point, the warm-up's among them,
  // and the one the engine's metrics are read on.
  EXPECT_EQ(server.accepted(), 5);
  auto result = run.result();
  ASSERT_FALSE(result.is_null());
  for (const auto& entry : result.at("metrics").at("ladder").as_array()) {
    EXPECT_TRUE(completed_every_prompt(entry, {.tokens = 256}));
    EXPECT_LT(entry.at("result").at("p99_ttft_ms").to_number<double>(), 450.0) << entry;
  }
}

}  // namespace
}  // namespace fault
