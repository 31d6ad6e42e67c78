// Engines that send hostile bytes: a huge error body full of control
// characters and broken UTF-8, event lines longer than the line buffer,
// events that are not UTF-8, and deeply nested JSON inside an event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/fault_support.hpp"

namespace fault {
namespace {

// A hostile error body: a marker, then lines with tabs, other control
// characters and a byte that is never UTF-8, repeated. The scripted engine
// writes it piece by piece, so the test process never holds it (a forked
// child's peak memory starts from its parent's).
const std::string kBodyStart = "  \n\tERR";
const std::string kBodyPiece = "line\n\t\x01\xFFx";

std::string body_prefix(std::size_t size) {
  std::string body = kBodyStart;
  while (body.size() < size) body += kBodyPiece;
  body.resize(size);
  return body;
}

// What the harness must print for it: the first 4096 bytes, invalid bytes
// replaced, trimmed, control characters escaped, on one line.
std::string expected_failure_line() {
  std::string text;
  for (char c : body_prefix(4096))
    text += c == '\xFF' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
  auto first = text.find_first_not_of(" \t\n\r");
  auto last = text.find_last_not_of(" \t\n\r");
  text = text.substr(first, last - first + 1);
  std::string escaped;
  for (char c : text) {
    if (c == '\n')
      escaped += "\\n";
    else if (c == '\t')
      escaped += "\\t";
    else if (c == '\x01')
      escaped += "\\u0001";
    else
      escaped += c;
  }
  return "[bench] harness failure: engine produced no measurable response: probe request failed "
         "with HTTP 500: " +
         escaped + "\n";
}

BenchRun run_against_error_body(std::size_t pieces) {
  std::string block;
  for (int i = 0; i < 4096; ++i) block += kBodyPiece;
  const std::size_t size = kBodyStart.size() + pieces * kBodyPiece.size();
  ScriptedEngine engine([&](ScriptedEngine::Exchange& ex) {
    ex.write("HTTP/1.1 500 Internal Server Error\r\ncontent-type: text/plain\r\ncontent-length: " +
             std::to_string(size) + "\r\n\r\n" + kBodyStart);
    for (std::size_t left = pieces; left > 0;) {
      std::size_t n = std::min<std::size_t>(left, 4096);
      if (!ex.write(std::string_view(block).substr(0, n * kBodyPiece.size()))) return;
      left -= n;
    }
  });
  Workspace ws;
  return run_bench(ws.job(engine.base_url(), 2), 60s);
}

TEST(FaultPayload, HugeErrorBodyIsCutEscapedAndKeptOutOfMemory) {
  auto small_run = run_against_error_body(800);             // 8 KB
  auto huge_run = run_against_error_body(3 * 1024 * 1024);  // 32 MB
  for (const auto* run : {&small_run, &huge_run}) {
    expect_sound(*run);
    EXPECT_EQ(run->exit_code, 1);
    EXPECT_EQ(run->course(), (std::vector<std::string>{"phase:warmup", "phase:probe"}));
  }
  EXPECT_EQ(huge_run.err, std::string(nvml_notice) + expected_failure_line());
  // Both bodies start alike, so the line is the same; 32 MB more on the wire
  // must not show up in the harness's memory (peaks vary by a few MB).
  EXPECT_EQ(huge_run.err, small_run.err);
  EXPECT_LT(huge_run.peak_rss_kb, small_run.peak_rss_kb + 12 * 1024);
}

// One bad line among the 256 events of every measured answer. An event that
// is lost leaves 255 text events and a "stop" without usage, so each request
// is a short stop of 255 tokens; an extra line that must be ignored leaves an
// honest answer of 256.
struct BadLineCase {
  const char* name;
  std::string line;  // with its "\n\n"
  bool replaces_a_token;
};

void PrintTo(const BadLineCase& c, std::ostream* os) { *os << c.name; }

class FaultBadLine : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(FaultBadLine, IsSkippedAndCountedAsWhatItIs) {
  const auto& c = GetParam();
  ScriptedEngine engine([&c](ScriptedEngine::Exchange& ex) {
    if (ex.request.warmup()) return answer_honestly(ex);
    if (is_probe(ex.request)) return answer_probe(ex);
    const unsigned n = ex.request.max_tokens();
    std::string events;
    for (unsigned i = 1; i <= n; ++i) {
      if (i == 100) {
        events += c.line;
        if (c.replaces_a_token) continue;
      }
      events += text_event(" tok", i == n ? "stop" : "");
    }
    ex.write(chunked_answer(events + "data: [DONE]\n\n"));
  });
  Workspace ws;
  auto run = run_bench(ws.job(engine.base_url(), 1, "interactive"), 60s);
  expect_sound(run);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto result = run.result();
  ASSERT_FALSE(result.is_null());
  const auto& ladder = result.at("metrics").at("ladder").as_array();
  ASSERT_EQ(ladder.size(), 1u);
  EXPECT_TRUE(completed_every_prompt(
      ladder[0], {.tokens = c.replaces_a_token ? 255 : 256, .short_stop = c.replaces_a_token}));
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

INSTANTIATE_TEST_SUITE_P(
    Lines, FaultBadLine,
    ::testing::Values(
        // Longer than the line buffer: dropped, and its rest read as a line
        // of its own, which is not an event.
        BadLineCase{"event_over_64_kib",
                    "data: {\"choices\":[{\"index\":0,\"text\":\"" + std::string(100 * 1024, 'x') +
                        "\"}]}\n\n",
                    true},
        // A text event whose bytes are not UTF-8.
        BadLineCase{"invalid_utf8_event",
                    "data: {\"choices\":[{\"index\":0,\"text\":\"\xC3\x28\"}]}\n\n", true},
        // Not an event at all: deeply nested JSON just under the line limit.
        BadLineCase{"deeply_nested_json", "data: {\"x\":" + nested(30000) + "}\n\n", false},
        // A text event whose other member nests deeper than the reader goes.
        BadLineCase{
            "nested_member_in_text_event",
            "data: {\"choices\":[{\"index\":0,\"text\":\" tok\",\"x\":" + nested(5000) + "}]}\n\n",
            true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fault
