/*
 * Checks how harness messages, the lines starting with "[bench] ", are picked out of a run's
 * standard error and shown as text and as HTML. Most cases send a small text through a pipe into
 * read_diagnostics, so the limits on lines kept, line length and input size apply as they do to a
 * file. The resulting Diagnostics then goes to diagnostics_text and diagnostics_html, which escape
 * it differently.
 */
#include "report/diagnostics.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "report/stderr_log.hpp"

namespace report {
namespace {

// The lines of a small text, read the way the program reads a log file.
Diagnostics diagnostics_of(const std::string& text, const StderrLimits& limits = {}) {
  // The text is written in full before anything reads it, so it must fit in the pipe's buffer; a
  // larger one would block the write for good.
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  // The write end is closed by now, which is what lets the read reach end of input instead of
  // waiting for more.
  auto d = read_diagnostics(fds[0], limits);
  ::close(fds[0]);
  // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value; on
  // failure an empty result goes back.
  EXPECT_TRUE(d.has_value());
  return d.value_or(Diagnostics{});
}

TEST(ReadDiagnostics, PicksTheHarnessLinesOutOfStandardError) {
  struct Case {
    const char* name;
    std::string text;
    // In order: lines kept, bytes per line, bytes of input.
    StderrLimits limits;
    std::vector<std::string> lines;
    // Harness lines beyond the number kept.
    std::size_t left_out;
    // Non-blank lines without the prefix, plus overlong lines even when they have it.
    std::size_t other;
    // The bytes read when the input went on past the limit, empty when it was read to its end.
    std::optional<std::size_t> cut_after;
  };
  // The prefix includes its trailing space, so "[bench]b" counts as other. "[bench] one" and
  // "[bench] two" take 12 bytes each with their newlines, so a limit of 24 ends exactly with the
  // input, while a limit of 30 leaves 6 bytes of a third line, which enter neither count.
  const std::vector<Case> cases = {
      {"empty", "", {}, {}, 0, 0, std::nullopt},
      {"bench lines, others counted",
       "[bench] NVML unavailable\nsegfault in libfoo\n\n[bench] recipe disqualified: x\n",
       {},
       {"[bench] NVML unavailable", "[bench] recipe disqualified: x"},
       0,
       1,
       std::nullopt},
      {"crlf and no final newline",
       "[bench] a\r\n[bench] b",
       {},
       {"[bench] a", "[bench] b"},
       0,
       0,
       std::nullopt},
      {"prefix must start the line", " [bench] a\n[bench]b\n", {}, {}, 0, 2, std::nullopt},
      {"limit",
       "[bench] 1\n[bench] 2\n[bench] 3\n",
       {2, 64, 1024},
       {"[bench] 1", "[bench] 2"},
       1,
       0,
       std::nullopt},
      {"overlong line counted, not kept",
       "[bench] " + std::string(100, 'x') + "\n[bench] short\n",
       {10, 64, 1024},
       {"[bench] short"},
       0,
       1,
       std::nullopt},
      // 30 bytes: the third line is cut at byte 30 and dropped.
      {"cut after the input limit",
       "[bench] one\n[bench] two\n[bench] three\n",
       {10, 64, 30},
       {"[bench] one", "[bench] two"},
       0,
       0,
       30},
      {"input ending at the limit is not cut",
       "[bench] one\n[bench] two\n",
       {10, 64, 24},
       {"[bench] one", "[bench] two"},
       0,
       0,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = diagnostics_of(c.text, c.limits);
    EXPECT_EQ(d.lines, c.lines) << c.name;
    EXPECT_EQ(d.left_out, c.left_out) << c.name;
    EXPECT_EQ(d.other, c.other) << c.name;
    EXPECT_EQ(d.cut_after, c.cut_after) << c.name;
  }
}

TEST(ReadDiagnostics, AFailedReadIsAnError) {
  // A directory opens for reading but fails on read with EISDIR, which gives a dependable read
  // error.
  const int dir = ::open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const auto d = read_diagnostics(dir);
  ::close(dir);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error(), EISDIR);
}

TEST(Diagnostics, TextAndHtmlShowEveryLineSafely) {
  // The literal is split before "evil" because a hex escape takes in all hex digits after it, and
  // `e` is one. The limit of one line leaves "[bench] two" to be counted.
  const auto d = diagnostics_of(
      "[bench] harness failure: <script>alert(1)</script> \x1b[31mred \xE2\x80\xAE"
      "evil\n"
      "[bench] two\nnoise\n",
      {1, 1024, 1024});
  const auto text = diagnostics_text(d, "run.jsonl.stderr");
  EXPECT_EQ(text,
            "\nDiagnostics (run.jsonl.stderr)\n"
            "  [bench] harness failure: <script>alert(1)</script> \\u001b[31mred \\u202eevil\n"
            "  (1 more [bench] lines not shown; 1 other lines left out)\n");
  const auto html = diagnostics_html(d, "run.jsonl.stderr");
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
  EXPECT_EQ(html.find("\xE2\x80\xAE"), std::string::npos);

  // Without a harness line or a cut there is no section at all, not even a heading, though one
  // other line was counted.
  EXPECT_EQ(diagnostics_text(diagnostics_of("only noise\n"), "x"), "");
  EXPECT_EQ(diagnostics_html(diagnostics_of(""), "x"), "");
}

// A log with nothing to show but cut short still says so, and names its
// file escaped in either form.
TEST(Diagnostics, ACutLogSaysHowMuchWasRead) {
  // Filled in by hand, as input beyond 4 MiB would not fit through the pipe used above.
  Diagnostics d;
  d.other = 1;
  // 4 << 20 is 4194304 bytes, shown as "4 MiB".
  d.cut_after = std::size_t{4} << 20;
  EXPECT_EQ(diagnostics_text(d, "/tmp/\x1b[2Jlog"),
            "\nDiagnostics (/tmp/\\u001b[2Jlog)\n"
            "  (1 other lines left out; only the first 4 MiB were read)\n");
  EXPECT_EQ(diagnostics_html(d, "a<b>.log"),
            "<h2>Diagnostics</h2><p class=\"sub\">a&lt;b&gt;.log</p><pre class=\"diagnostics\">"
            "</pre><p class=\"sub\">1 other lines left out; only the first 4 MiB were read</p>\n");
}

}  // namespace
}  // namespace report
