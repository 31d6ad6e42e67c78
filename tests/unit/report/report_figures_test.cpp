/*
 * Checks the reading of a run's figures, one JSON object per line, where `kind` sorts an object
 * into engine points, failures or caveats. Lines that cannot be taken are counted rather than
 * treated as errors. One test sends text through a pipe to read_figures to check counts and
 * limits; another hands lines straight to figures_from_lines and checks the values. Both draw on
 * the sample lines defined near the top.
 */
#include "report/figures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "report/figures_file.hpp"

namespace report {
namespace {

// A small text read the way the program reads a figures file.
RunFigures figures_of(const std::string& text, const FiguresLimits& limits = {}) {
  // As the write comes before any read, the text has to fit in the pipe's buffer or the test
  // hangs.
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  // Closing the write end first is what ends the input for this read.
  auto f = read_figures(fds[0], limits);
  ::close(fds[0]);
  EXPECT_TRUE(f.has_value());
  // After a failed read the caller gets empty figures and carries on; the failure is already
  // recorded.
  return f.value_or(RunFigures{});
}

// The adjacent literals join into one line without a newline, as a record must be. At 276 bytes it
// is longer than kFailures (220), which the overlong-line case relies on.
constexpr const char* kPoint =
    R"({"concurrency":32,"counter_reset":false,"generated_tokens":20480,)"
    R"("harness_tokens":20480,"kind":"engine_point","kv_peak":0.97,"preemptions":3,)"
    R"("prefix_hit_rate":0.43,"prompt_tokens":81920,"running_max":24,"running_mean":23.6,)"
    R"("skipped_reads":0,"waiting_max":8,"waiting_mean":3.1})";
// Everything but the concurrency and the kind is null, and it still counts as an engine point.
constexpr const char* kNullPoint =
    R"({"concurrency":4,"counter_reset":null,"generated_tokens":null,"harness_tokens":null,)"
    R"("kind":"engine_point","kv_peak":null,"preemptions":null,"prefix_hit_rate":null,)"
    R"("prompt_tokens":null,"running_max":null,"running_mean":null,"skipped_reads":null,)"
    R"("waiting_max":null,"waiting_mean":null})";
// The groups hold an escaped control character, a null status and a bare 7, to check that one bad
// group does not cost the whole record.
constexpr const char* kFailures =
    R"({"concurrency":8,"failed":8,"groups":[{"count":8,"message":"over\u001bloaded",)"
    R"("stage":"status","status":500},{"count":1,"message":"refused","stage":"connect",)"
    R"("status":null},7],"kind":"failures","requests":100,"resent":3})";
// Caveats differ in the figure they carry: this one has offered_rps, the next has difference.
constexpr const char* kClientBound =
    R"({"caveat":"client_bound","concurrency":40,"kind":"caveat","offered_rps":16})";
constexpr const char* kMismatch =
    R"({"caveat":"token_count_mismatch","concurrency":16,"difference":-0.12,"kind":"caveat"})";

// Rows fill this by position, so reordering the members would silently change what the table
// expects.
struct Counts {
  std::size_t engine_points, failures, caveats, seen, skipped;
  bool operator==(const Counts&) const = default;
};

Counts counts(const RunFigures& f) {
  return {f.engine_points.size(), f.failures.size(), f.caveats.size(), f.seen, f.skipped};
}

TEST(ReadFigures, TakesKnownKindsAndSkipsTheRest) {
  const std::string point = kPoint;
  struct Case {
    const char* name;
    std::string text;
    // In order: figures kept, bytes per line, bytes of input.
    FiguresLimits limits;
    Counts want;  // engine points, failures, caveats, objects with a kind, lines skipped
    bool cut = false;
  };
  // `seen` and `skipped` can count the same line: an unknown kind, a known kind missing a needed
  // field and a figure past the limit are in both, while a line without a text `kind` is only
  // skipped. With 250 bytes per line the 276-byte point is skipped and the 220-byte failures
  // record is taken. In the cut case the limit covers the first line, its newline and 9 bytes of
  // the second, and that remainder is not counted as skipped.
  const std::vector<Case> cases = {
      {"empty", "", {}, {0, 0, 0, 0, 0}},
      {"one of each, crlf, blank lines between",
       point + "\r\n\n" + kFailures + "\n  \n" + kClientBound + "\n",
       {},
       {1, 1, 1, 3, 0}},
      {"unknown kind: seen, not taken",
       point + "\n" + R"({"kind":"gpu_clock","mhz":1980})" + "\n",
       {},
       {1, 0, 0, 2, 1}},
      {"not objects, no kind, kind not text",
       "[1,2]\n42\n\"engine_point\"\nnull\n{\"concurrency\":1}\n{\"kind\":7}\n",
       {},
       {0, 0, 0, 0, 6}},
      {"a killed run's truncated last line",
       point + "\n" + std::string(kPoint).substr(0, 60),
       {},
       {1, 0, 0, 1, 1}},
      {"known kinds missing what places them",
       R"({"kind":"engine_point","running_max":3})"
       "\n"
       R"({"kind":"caveat","concurrency":2})"
       "\n"
       R"({"kind":"failures","failed":"8"})"
       "\n",
       {},
       {0, 0, 0, 3, 3}},
      {"figures past the limit",
       point + "\n" + point + "\n" + kMismatch + "\n",
       {2, 1024, 4096},
       {2, 0, 0, 3, 1}},
      {"overlong line", point + "\n" + kFailures + "\n", {10, 250, 4096}, {0, 1, 0, 1, 1}},
      // The second line is cut by the input limit and dropped.
      {"cut after the input limit",
       point + "\n" + point + "\n",
       {10, 1024, point.size() + 10},
       {1, 0, 0, 1, 0},
       true},
  };
  for (const auto& c : cases) {
    const auto f = figures_of(c.text, c.limits);
    // One comparison covers five counts through the defaulted operator==.
    EXPECT_EQ(counts(f), c.want) << c.name;
    EXPECT_EQ(f.cut, c.cut) << c.name;
  }
}

TEST(ReadFigures, ReadsEveryFigureAndMissingOnesStayMissing) {
  // Records keep the order of their lines within each kind, so the indexes below follow this list.
  const auto f = figures_from_lines({kPoint, kNullPoint, kFailures, kClientBound, kMismatch,
                                     R"({"kind":"caveat","caveat":"engine_page_unread",)"
                                     R"("concurrency":null})"});
  ASSERT_EQ(f.engine_points.size(), 2u);
  const auto& p = f.engine_points[0];
  EXPECT_EQ(p.concurrency, 32u);
  // An empty optional never equals a number, so these comparisons also prove that the figure is
  // present.
  EXPECT_EQ(p.running_max, 24);
  EXPECT_EQ(p.running_mean, 23.6);
  EXPECT_EQ(p.waiting_max, 8);
  EXPECT_EQ(p.waiting_mean, 3.1);
  EXPECT_EQ(p.kv_peak, 0.97);
  EXPECT_EQ(p.preemptions, 3);
  EXPECT_EQ(p.generated_tokens, 20480);
  EXPECT_EQ(p.prompt_tokens, 81920);
  EXPECT_EQ(p.harness_tokens, 20480);
  EXPECT_EQ(p.prefix_hit_rate, 0.43);
  EXPECT_FALSE(p.counter_reset);
  EXPECT_EQ(p.skipped_reads, 0);
  // Figures the engine did not give are absent, never 0.
  const auto& n = f.engine_points[1];
  EXPECT_EQ(n.concurrency, 4u);
  // The braced list compiles only while these members share one type; a figure of another type
  // needs its own check.
  for (const auto& figure :
       {n.running_max, n.running_mean, n.waiting_max, n.waiting_mean, n.kv_peak, n.preemptions,
        n.generated_tokens, n.prompt_tokens, n.harness_tokens, n.prefix_hit_rate, n.skipped_reads})
    EXPECT_FALSE(figure.has_value());

  ASSERT_EQ(f.failures.size(), 1u);
  const auto& fail = f.failures[0];
  EXPECT_EQ(fail.concurrency, 8u);
  EXPECT_EQ(fail.requests, 100u);
  EXPECT_EQ(fail.failed, 8u);
  EXPECT_EQ(fail.resent, 3u);
  ASSERT_EQ(fail.groups.size(), 2u);  // the group that is not an object is left out
  EXPECT_EQ(fail.groups[0].stage, "status");
  EXPECT_EQ(fail.groups[0].status, 500u);
  EXPECT_EQ(fail.groups[0].message, "over\x1bloaded");  // raw: escaped where shown
  EXPECT_EQ(fail.groups[0].count, 8u);
  // A null status stays empty rather than becoming 0: a refused connection has no HTTP status to
  // report.
  EXPECT_EQ(fail.groups[1].status, std::nullopt);

  ASSERT_EQ(f.caveats.size(), 3u);
  EXPECT_EQ(f.caveats[0].name, "client_bound");
  EXPECT_EQ(f.caveats[0].concurrency, 40u);
  EXPECT_EQ(f.caveats[0].offered_rps, 16);
  EXPECT_EQ(f.caveats[1].name, "token_count_mismatch");
  EXPECT_EQ(f.caveats[1].difference, -0.12);
  EXPECT_EQ(f.caveats[2].name, "engine_page_unread");
  // A caveat may lack a concurrency and is still kept, since it can concern the run as a whole.
  EXPECT_EQ(f.caveats[2].concurrency, std::nullopt);
}

TEST(ReadFigures, AFailedReadIsAnError) {
  // Reading a directory's descriptor fails with EISDIR, and that errno value is what comes back as
  // the error.
  const int dir = ::open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const auto f = read_figures(dir);
  ::close(dir);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error(), EISDIR);
}

}  // namespace
}  // namespace report
