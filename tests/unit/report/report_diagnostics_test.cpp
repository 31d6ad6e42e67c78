#include "report/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace report {
namespace {

TEST(BenchLines, PicksTheHarnessLinesOutOfStandardError) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::vector<std::string> lines;
    std::size_t left_out;
    std::size_t other;
  };
  const std::vector<Case> cases = {
      {"empty", "", 10, {}, 0, 0},
      {"bench lines, others counted",
       "[bench] NVML unavailable\nsegfault in libfoo\n\n[bench] recipe disqualified: x\n",
       10,
       {"[bench] NVML unavailable", "[bench] recipe disqualified: x"},
       0,
       1},
      {"crlf and no final newline", "[bench] a\r\n[bench] b", 10, {"[bench] a", "[bench] b"}, 0, 0},
      {"prefix must start the line", " [bench] a\n[bench]b\n", 10, {}, 0, 2},
      {"limit", "[bench] 1\n[bench] 2\n[bench] 3\n", 2, {"[bench] 1", "[bench] 2"}, 1, 0},
  };
  for (const auto& c : cases) {
    const auto d = bench_lines(c.text, c.limit);
    EXPECT_EQ(d.lines, c.lines) << c.name;
    EXPECT_EQ(d.left_out, c.left_out) << c.name;
    EXPECT_EQ(d.other, c.other) << c.name;
  }
}

TEST(Diagnostics, TextAndHtmlShowEveryLineSafely) {
  const auto d = bench_lines(
      "[bench] harness failure: <script>alert(1)</script> \x1b[31mred\n[bench] two\nnoise\n", 1);
  const auto text = diagnostics_text(d, "run.jsonl.stderr");
  EXPECT_EQ(text,
            "\nDiagnostics (run.jsonl.stderr)\n"
            "  [bench] harness failure: <script>alert(1)</script> \\u001b[31mred\n"
            "  (1 more [bench] lines not shown; 1 other lines left out)\n");
  const auto html = diagnostics_html(d, "run.jsonl.stderr");
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(html.find('\x1b'), std::string::npos);

  EXPECT_EQ(diagnostics_text(bench_lines("only noise\n"), "x"), "");
  EXPECT_EQ(diagnostics_html(bench_lines(""), "x"), "");
}

}  // namespace
}  // namespace report
