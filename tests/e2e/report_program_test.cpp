// morvane-report as a program: exit statuses, and live output on a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/memory_bound.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// execl takes this as a plain path and does no PATH search, so the macro must name the binary
// itself and not just a program name.
const std::string kReport = MORVANE_REPORT_BIN;
const std::string kData = MORVANE_REPORT_DATA_DIR;

// A file that cannot be opened gives an empty vector, not an error, so callers check the size
// before they index. Blank lines are kept, and a final newline adds no extra element: "a\n\nb\n"
// gives three lines.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The same splitting as lines_of, for output already captured as a string. Blank lines stay in,
// which lets a test tell where one table ends.
std::vector<std::string> lines_of_text(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// An empty stdout_has or stderr_has is found at position 0 of whatever was printed, so it means
// "not checked" and not "must be empty".
struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  std::string stdout_has;
  std::string stderr_has;
};

// The table pins three statuses: 0 for success, 1 when a file cannot be read or written or holds
// no usable run, 2 when the command line itself is wrong. Where only a side file or the page
// fails, the case expects status 1 and the summary ("Points (8)") as well.
TEST(ReportProgram, ExitStatuses) {
  test_support::TempDir tmp("morvane-report-");
  const auto run = kData + "/serving_run.jsonl";
  const auto fast = kData + "/serving_fast_run.jsonl";
  // A single phase record and no result record, which is what the comparison has to refuse.
  const auto unfinished =
      tmp.write("unfinished.jsonl", "{\"event\":\"phase\",\"phase\":\"warmup\"}\n");
  const auto empty_dir = tmp.path().string() + "/empty";
  fs::create_directory(empty_dir);
  // A log beside the run that is there but fails to read (EIO at offset 0).
  fs::create_directory(tmp.path() / "unreadable");
  const auto beside_unreadable = (tmp.path() / "unreadable" / "run.jsonl").string();
  // The run is copied because the program finds a side file by adding a suffix to the run's own
  // path; the link made next must not land in the shared data directory.
  fs::copy_file(run, beside_unreadable);
  // The link is followed by the process that opens it, so it leads to morvane-report's own memory.
  // The open succeeds, but nothing is mapped at address 0 and the first read fails. That tests a
  // read error, which a missing file or a forbidden one would not reach.
  fs::create_symlink("/proc/self/mem", beside_unreadable + ".stderr");
  fs::create_directory(tmp.path() / "figures_unreadable");
  const auto figures_unreadable = (tmp.path() / "figures_unreadable" / "run.jsonl").string();
  fs::copy_file(run, figures_unreadable);
  fs::create_symlink("/proc/self/mem", figures_unreadable + ".figures");
  // A name that would clear the screen if printed as it is.
  const auto hostile_name = tmp.path().string() + "/\x1b[2J\x1b]0;x\x07.jsonl";
  // Each entry is one run of the program. They share the scratch directory, and "html page" leaves
  // page.html behind for the check after the loop, so that entry and its file name must stay in
  // step with it.
  std::vector<ExitCase> cases = {
      {"help", {"--help"}, 0, "usage: morvane-report", ""},
      {"summary of a file", {run}, 0, "  c_slo_max     7\n", ""},
      {"comparison", {run, fast}, 0, "noise: differences below 8.79%", ""},
      {"html page", {"--html", tmp.path().string() + "/page.html", run}, 0, "Points (8)", ""},
      {"unknown option", {"--bogus"}, 2, "", "unknown option --bogus"},
      {"three files make a leaderboard", {run, run, fast}, 0, "serving_run.jsonl", ""},
      {"leaderboard and compare", {"--compare", run, run, run}, 2, "", "--compare takes two"},
      {"csv without a leaderboard", {"--csv", tmp.path().string() + "/t.csv", run}, 2, "", "--csv"},
      {"missing file", {tmp.path().string() + "/none.jsonl"}, 1, "", "cannot read"},
      {"directory without runs", {empty_dir}, 1, "", "no *.jsonl run files"},
      {"leaderboard with a missing file",
       {run, fast, tmp.path().string() + "/none.jsonl"},
       1,
       "",
       "cannot read"},
      {"stderr file missing",
       {"--stderr", tmp.path().string() + "/none.err", run},
       1,
       "Points (8)",
       "cannot read"},
      {"figures file missing",
       {"--figures", tmp.path().string() + "/none.figures", run},
       1,
       "Points (8)",
       "cannot read " + tmp.path().string() + "/none.figures"},
      {"figures beside the run unreadable",
       {figures_unreadable},
       1,
       "Points (8)",
       "cannot read " + figures_unreadable + ".figures: Input/output error"},
      {"figures with a leaderboard",
       {"--figures", tmp.path().string() + "/x.figures", run, run, fast},
       2,
       "",
       "--figures goes with one run"},
      {"comparison with a missing file",
       {run, tmp.path().string() + "/none.jsonl"},
       1,
       "",
       "cannot read"},
      {"comparison with an unfinished run", {run, unfinished}, 1, "", "holds no result record"},
      {"page not writable",
       {"--html", tmp.path().string() + "/no/such/dir.html", run},
       1,
       "Points (8)",
       "cannot write"},
      {"stderr beside the run unreadable",
       {beside_unreadable},
       1,
       "Points (8)",
       "cannot read " + beside_unreadable + ".stderr: Input/output error"},
      {"file name escaped in a note",
       {hostile_name},
       1,
       "",
       "/\\u001b[2J\\u001b]0;x\\u0007.jsonl: No such file"},
      {"option escaped in a usage note", {"--\x1b[31m"}, 2, "", "unknown option --\\u001b[31m"},
  };
  // Without the right to open it (root has it regardless).
  fs::create_directory(tmp.path() / "forbidden");
  const auto beside_forbidden = (tmp.path() / "forbidden" / "run.jsonl").string();
  fs::copy_file(run, beside_forbidden);
  tmp.write("forbidden/run.jsonl.stderr", "[bench] hidden\n");
  // The permissions are dropped only after the text is written, since the write needs them.
  fs::permissions(beside_forbidden + ".stderr", fs::perms::none);
  // Asking access instead of testing for root covers whatever lets this user read the file. The
  // case is added only when the open is bound to fail; otherwise the program would read the log
  // and rightly exit with 0.
  if (::access((beside_forbidden + ".stderr").c_str(), R_OK) != 0)
    cases.push_back({"stderr beside the run not to be opened",
                     {beside_forbidden},
                     1,
                     "Points (8)",
                     "cannot read " + beside_forbidden + ".stderr: Permission denied"});
  // The checks are EXPECT and carry the case's name, so one failing case does not hide those after
  // it.
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kReport};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = test_support::run_process(argv, {}, 30s);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err;
    EXPECT_NE(r.out.find(c.stdout_has), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(r.err.find(c.stderr_has), std::string::npos) << c.name << "\n" << r.err;
    // Holds for each case, not just the two with escapes in their arguments: a raw ESC byte must
    // not reach the terminal through a note.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.name;
    // A crash is told apart from an ordinary failure here, whatever exit_code holds for a process
    // that a signal ended.
    EXPECT_EQ(r.signal, 0) << c.name;
  }
  EXPECT_TRUE(fs::exists(tmp.path().string() + "/page.html"));
}

// The program reading a pipe, with its output on another pipe.
class PipedReport {
 public:
  // Standard error goes to a file and not to a third pipe, so the program cannot block on notes
  // that nobody reads while the test waits for its output.
  explicit PipedReport(const std::string& err_path) {
    int in[2], out[2];
    // O_CLOEXEC matters for more than tidiness. The copies dup2 makes stay open across exec, while
    // the four originals close. Without it the program would keep the writing end of its own input
    // open and would never see end of file after close_input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    // The child either becomes the report or leaves through _exit with 127. It must not return
    // from here, or a second copy of the test program would run on, and _exit keeps it from
    // flushing the parent's buffered output again.
    if (pid_ == 0) {
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::execl(kReport.c_str(), kReport.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps just its own two ends. Had it kept out[1] open, the read in line would
    // never report end of file, and finish would sit out its whole timeout after the program had
    // ended.
    in_ = in[1];
    out_ = out[0];
  }
  // Cleans up when a failed ASSERT leaves the test early with the program still running. After
  // finish pid_ is -1, so a process that was already reaped, and whose number may be in use again,
  // is not killed.
  ~PipedReport() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Line and newline go out in one write, and a short write counts as a failure. ASSERT needs a
  // function returning void, and it leaves only send, so the calling test goes on after a failure
  // here.
  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Gives the program its end of file. Setting in_ to -1 makes a second call harmless, which the
  // destructor relies on after a test has closed the input itself.
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next whole output line, or nullopt when none arrives in time.
  std::optional<std::string> line(std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so output that trickles in without a newline cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The buffer is searched before the clock is checked or the pipe is polled. One read may
      // bring several lines; the later ones wait in pending_ and would be missed by a poll, as the
      // pipe may be empty by then.
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        auto l = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      // A timeout and an interrupted poll both go round again, where the remaining time decides:
      // after an interruption the wait resumes, after a timeout it ends with nullopt.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const auto n = ::read(out_, buf, sizeof buf);
      // Zero is end of file and a negative value an error; both end the wait at once. Text after
      // the last newline stays in pending_ and is not returned as a line.
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Everything left on the output until the program ends; its exit status.
  int finish(std::string& rest) {
    while (auto l = line(10s)) rest += *l + "\n";
    // Reading stops at end of file or after 10 s without a whole line, but waitpid has no time
    // limit. The input must therefore be closed before finish is called, or a program still
    // waiting for records would hang the test.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Tells the destructor that the child is already reaped.
    pid_ = -1;
    // Death by a signal gives -1, which no real exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  // Bytes read from the pipe but not yet handed out, kept between calls to line.
  std::string pending_;
};

TEST(ReportProgram, PrintsALineForEachRecordAsItArrives) {
  test_support::TempDir tmp("morvane-report-");
  const auto records = lines_of(kData + "/serving_run.jsonl");
  // Must stop the test on a mismatch: the loop runs over records but indexes expected, which has
  // one entry for each of these 15.
  ASSERT_EQ(records.size(), 15u);
  const std::vector<std::string> expected = {
      "phase warmup",
      "phase probe",
      "phase ladder",
      "point 1 ladder c=1 prompts=15",
      "point 2 ladder c=8 prompts=100",
      "point 3 ladder c=2",
      "phase bisection",
      "point 4 bisection c=5",
      "point 5 bisection c=6",
      "point 6 bisection c=7",
      "phase repeats",
      "point 7 repeat c=7",
      "point 8 repeat c=7",
      "phase capacity",
      "result ok bench-v2:balanced+sampled-s20260711@a8632ab32385a894"};

  const auto err_path = tmp.path().string() + "/stderr.txt";
  PipedReport report(err_path);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i == 5) {
      // Garbage between records: skipped with a note, nothing on stdout.
      report.send("{\"concurrency\":2,\"ev");
      EXPECT_EQ(report.line(300ms), std::nullopt);
    }
    // The next record is sent only once this one's line has come back. Output held in a buffer
    // until the program ends would pass a plain comparison, but here it runs into the timeout at
    // the first record.
    report.send(records[i]);
    const auto got = report.line(10s);
    ASSERT_TRUE(got) << "no line after record " << i;
    EXPECT_TRUE(got->starts_with("[")) << *got;
    EXPECT_NE(got->find("] " + expected[i]), std::string::npos) << *got;
    std::this_thread::sleep_for(50ms);
  }
  // The summary comes only after the end of input, so this has to precede finish.
  report.close_input();
  std::string rest;
  EXPECT_EQ(report.finish(rest), 0);
  EXPECT_NE(rest.find("Points (8)"), std::string::npos) << rest;
  EXPECT_NE(rest.find("  skipped lines 1 of 16\n"), std::string::npos) << rest;

  // Read after finish, when the program has ended and its notes are all in the file.
  std::ifstream err(err_path);
  std::stringstream err_text;
  err_text << err.rdbuf();
  EXPECT_NE(err_text.str().find("standard input line 6 skipped: not JSON"), std::string::npos)
      << err_text.str();
}

// Recorded runs with known bar values: a and b within noise of each other,
// c behind them with a warning, d disqualified, f dominated, e of another
// objective and bench_version.
TEST(ReportProgram, LeaderboardInTextCsvAndHtml) {
  test_support::TempDir tmp("morvane-report-");
  const auto csv = tmp.path().string() + "/board.csv";
  const auto page = tmp.path().string() + "/board.html";
  const auto r = test_support::run_process(
      {kReport, "--csv", csv, "--html", page, kData + "/leaderboard"}, {}, 30s);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // a and b (100 and 99, each ±2 %) share rank 1, so c is 3 and not 2. The column after power is
  // throughput per watt: 5000 / 200 = 25 and 4800 / 250 = 19.20. c has no power reading, so both
  // columns show a dash; d and f get no rank.
  const std::vector<std::string> rows = {
      "  1=  a-tp1.jsonl             100  \u00b12.00%          8         5000           50      200"
      "       25  ok\n",
      "  1=  b-tp2.jsonl              99  \u00b12.00%          8         4800           40      250"
      "    19.20  ok\n",
      "   3  c-fp8.jsonl              80  \u00b11.00%          4         5200           60        -"
      "        -  ok                                   !\n",
      "   -  d-slow.jsonl              -       -          -            -            -        -"
      "        -  disqualified: ttft_ms=31000 > 10000\n",
      "   -  f-pruned.jsonl           50       -          8         3000           45        -"
      "        -  dominated\n",
      "  ! environment warnings: c-fp8.jsonl: thermal_throttled\n",
      "objective serving: ranked by goodput_rps, higher is better\n",
      "objective throughput: ranked by tokens_per_sec_multi, higher is better\n",
      "   1  e-throughput.jsonl                  7000  \u00b15.00%",
  };
  for (const auto& row : rows) EXPECT_NE(r.out.find(row), std::string::npos) << row << r.out;
  // The other objective's table comes after the larger one, never mixed in.
  EXPECT_GT(r.out.find("e-throughput.jsonl"), r.out.find("f-pruned.jsonl"));

  const auto csv_lines = lines_of(csv);
  // A header and six runs. Rows follow the order of the text tables, so index 4 is d and index 6
  // is e, the one run of the second table.
  ASSERT_EQ(csv_lines.size(), 7u);
  EXPECT_TRUE(csv_lines[0].starts_with("bench_version,objective,bar_metric,rank,shares_rank,run,"));
  // The CSV keeps the rank a plain number and puts the tie in shares_rank, where the text prints
  // "1="; the ±2.00% becomes the fraction 0.02.
  EXPECT_NE(
      csv_lines[1].find(",serving,goodput_rps,1,yes,a-tp1.jsonl,100,0.02,8,5000,50,200,25,ok"),
      std::string::npos)
      << csv_lines[1];
  EXPECT_NE(csv_lines[4].find(",,no,d-slow.jsonl,,,,,,,,disqualified,ttft_ms=31000 > 10000,"),
            std::string::npos)
      << csv_lines[4];
  EXPECT_NE(csv_lines[6].find(",throughput,tokens_per_sec_multi,1,no,e-throughput.jsonl,7000,"),
            std::string::npos)
      << csv_lines[6];

  std::ifstream in(page);
  std::stringstream html;
  html << in.rdbuf();
  EXPECT_NE(html.str().find("<td>1=</td><td class=\"l\">b-tp2.jsonl</td>"), std::string::npos);
  EXPECT_NE(html.str().find("! thermal_throttled"), std::string::npos);
}

// The leaderboard's runs and one whose engine was killed during its last
// point, with the harness's standard error beside it: its goodput (120)
// beats them all, yet it ranks after every clean run, saying why.
TEST(ReportProgram, RanksAKilledEnginesRunAfterTheCleanRuns) {
  test_support::TempDir tmp("morvane-report-");
  // Copied into a directory of their own because the program takes every run file it finds there;
  // e and f are left out, so a single table remains.
  for (const char* name : {"a-tp1.jsonl", "b-tp2.jsonl", "c-fp8.jsonl", "d-slow.jsonl"})
    fs::copy_file(kData + "/leaderboard/" + name, tmp.path() / name);
  fs::copy_file(kData + "/killed_engine_run.jsonl", tmp.path() / "killed.jsonl");
  fs::copy_file(kData + "/killed_engine_run.jsonl.stderr", tmp.path() / "killed.jsonl.stderr");
  const auto csv = tmp.path().string() + "/board.csv";
  const auto r = test_support::run_process({kReport, "--csv", csv, tmp.path().string()}, {}, 30s);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // Reduces the output to rank and name. A line counts only if its second word ends in .jsonl,
  // which drops headings and also the warnings line, whose second word is "environment".
  std::vector<std::string> order;
  for (const auto& line : lines_of_text(r.out)) {
    std::istringstream words(line);
    std::string rank, run;
    if (words >> rank >> run && run.ends_with(".jsonl")) order.push_back(rank + " " + run);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"1= a-tp1.jsonl", "1= b-tp2.jsonl", "3 c-fp8.jsonl",
                                             "4 killed.jsonl", "- d-slow.jsonl"}))
      << r.out;
  EXPECT_NE(r.out.find("ok: caveats: requests failed; ranked after the clean runs: the engine "
                       "stopped answering during its headline point c=2: 40 of 100 requests "
                       "failed (error rate 40 %)"),
            std::string::npos)
      << r.out;
  const auto csv_lines = lines_of(csv);
  // A header and five runs; killed.jsonl is fourth in the table and so at index 4, behind c with
  // 80 in spite of its 120.
  ASSERT_EQ(csv_lines.size(), 6u);
  EXPECT_NE(csv_lines[4].find(",goodput_rps,4,no,killed.jsonl,120,"), std::string::npos)
      << csv_lines[4];
  // The caveats have a column of their own, after the (empty) reason.
  EXPECT_NE(csv_lines[4].find(",ok,,caveats: requests failed; ranked after the clean runs: "),
            std::string::npos)
      << csv_lines[4];
}

TEST(ReportProgram, ShowsTheRunsStderrBesideItsRecords) {
  test_support::TempDir tmp("morvane-report-");
  std::ifstream in(kData + "/serving_run.jsonl");
  std::stringstream records;
  records << in.rdbuf();
  const auto run = tmp.write("run.jsonl", records.str());
  // Two lines carry the [bench] mark and are shown; the one between them is only counted, hence "1
  // other lines left out". The markup in the last line is there to test escaping.
  const std::string log =
      "[bench] NVML unavailable\nnot a harness line\n[bench] point c=8 failed: <b>x</b>\n";
  tmp.write("run.jsonl.stderr", log);
  const auto other = tmp.write("other.err", "[bench] from the flag\n");
  const auto page = tmp.path().string() + "/page.html";

  const auto beside = test_support::run_process({kReport, "--html", page, run}, {}, 30s);
  ASSERT_EQ(beside.exit_code, 0) << beside.err;
  EXPECT_NE(beside.out.find("\nDiagnostics (" + run +
                            ".stderr)\n  [bench] NVML unavailable\n"
                            "  [bench] point c=8 failed: <b>x</b>\n  (1 other lines left out)\n"),
            std::string::npos)
      << beside.out;
  std::ifstream page_in(page);
  std::stringstream html;
  html << page_in.rdbuf();
  // The same message is printed as it stands in the text but must be escaped in the page, so both
  // the escaped form and the absence of the raw one are checked.
  EXPECT_NE(html.str().find("[bench] point c=8 failed: &lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(html.str().find("<b>x</b>"), std::string::npos);

  // run.jsonl.stderr still lies beside the run, so this shows that a named file replaces it and is
  // not merged with it.
  const auto flagged = test_support::run_process({kReport, "--stderr", other, run}, {}, 30s);
  ASSERT_EQ(flagged.exit_code, 0) << flagged.err;
  EXPECT_NE(flagged.out.find("  [bench] from the flag\n"), std::string::npos);
  EXPECT_EQ(flagged.out.find("NVML unavailable"), std::string::npos);
}

// The page charts the engine's view from the run's figures, found beside the
// run or named; the engine sentences of its standard error make no chart.
TEST(ReportProgram, ChartsTheEngineViewFromTheRunsFigures) {
  test_support::TempDir tmp("morvane-report-");
  std::ifstream in(kData + "/serving_run.jsonl");
  std::stringstream records;
  records << in.rdbuf();
  const auto figures = kData + "/engine_view_figures.jsonl";
  std::ifstream chart_in(kData + "/engine_view_chart.html");
  std::stringstream chart;
  chart << chart_in.rdbuf();
  // An empty fragment would be found in any page, and the checks for a drawn chart would then
  // prove nothing.
  ASSERT_FALSE(chart.str().empty());
  struct Case {
    const char* name;
    bool figures_beside;
    std::string stderr_beside;
    bool named;
    bool charted;
  };
  const Case cases[] = {
      {"beside the run", true, "", false, true},
      {"named", false, "", true, true},
      {"neither", false, "", false, false},
      {"engine sentences alone", false,
       "[bench] point c=1 engine: running ≤ 1 (mean 1.0), nothing waiting, KV cache peak 4 %\n",
       false, false},
  };
  // Each case gets its own directory, so figures or a log placed for one cannot be picked up by
  // the next.
  for (const auto& c : cases) {
    const auto dir = tmp.path() / c.name;
    fs::create_directory(dir);
    const auto run = (dir / "run.jsonl").string();
    fs::copy_file(kData + "/serving_run.jsonl", run);
    if (c.figures_beside) fs::copy_file(figures, run + ".figures");
    // The temporary stream is closed at the end of this statement, so the log is complete before
    // the program starts.
    if (!c.stderr_beside.empty()) std::ofstream(run + ".stderr") << c.stderr_beside;
    const auto page = (dir / "page.html").string();
    std::vector<std::string> argv = {kReport, "--html", page};
    if (c.named) argv.insert(argv.end(), {"--figures", figures});
    argv.push_back(run);
    const auto r = test_support::run_process(argv, {}, 30s);
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
    std::ifstream page_in(page);
    std::stringstream html;
    html << page_in.rdbuf();
    // Comparing with c.charted checks both ways: the whole fragment must be there when expected
    // and absent when not.
    EXPECT_EQ(html.str().find(chart.str()) != std::string::npos, c.charted) << c.name;
    EXPECT_EQ(html.str().find("The engine's view") != std::string::npos, c.charted) << c.name;
  }
}

// Leaderboard caveats from the figures beside each run, where there is no
// standard error to read them from.
TEST(ReportProgram, LeaderboardCaveatsFromTheFiguresBesideEachRun) {
  test_support::TempDir tmp("morvane-report-");
  for (const char* name : {"a-tp1.jsonl", "b-tp2.jsonl", "c-fp8.jsonl"})
    fs::copy_file(kData + "/leaderboard/" + name, tmp.path() / name);
  fs::copy_file(kData + "/killed_engine_run.jsonl", tmp.path() / "killed.jsonl");
  fs::copy_file(kData + "/killed_engine_run.jsonl.figures", tmp.path() / "killed.jsonl.figures");
  tmp.write("a-tp1.jsonl.figures",
            "{\"caveat\":\"prompts_truncated\",\"concurrency\":8,\"kind\":\"caveat\"}\n"
            "{\"caveat\":\"token_count_mismatch\",\"concurrency\":8,\"difference\":-0.12,"
            "\"kind\":\"caveat\"}\n");
  const auto r = test_support::run_process({kReport, tmp.path().string()}, {}, 30s);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The spaces around the name pick the table row and pass over a warnings line, where a colon
  // follows the name. A run that is not listed gives an empty string, which fails the checks
  // below.
  const auto row_of = [&](const std::string& run) {
    for (const auto& line : lines_of_text(r.out))
      if (line.find(" " + run + " ") != std::string::npos) return line;
    return std::string();
  };
  EXPECT_TRUE(row_of("a-tp1.jsonl")
                  .ends_with("ok: caveats: prompts truncated, token counts "
                             "disagree"))
      << r.out;
  // The figures give the count of lost requests, but the sentence differs from the one drawn from
  // standard error, which says that the engine stopped answering.
  EXPECT_NE(row_of("killed.jsonl")
                .find("ok: caveats: requests failed; ranked after the clean "
                      "runs: its headline point c=2 lost 40 of 100 requests"),
            std::string::npos)
      << r.out;
  // a's caveats must not spill over to the run next to it, which has no figures.
  EXPECT_TRUE(row_of("b-tp2.jsonl").ends_with("  ok")) << r.out;
}

// A log that never ends costs a few MiB of reading, and the report says
// where it stopped.
TEST(ReportProgram, ReadsOnlyTheStartOfAnEndlessStderrFile) {
  test_support::TempDir tmp("morvane-report-");
  const auto page = tmp.path().string() + "/page.html";
  // /dev/zero holds no newline, so all that is read counts as one unfinished line without the
  // [bench] mark: "1 other lines left out". Stopping early is no error, and the status stays 0.
  const auto r = test_support::run_process(
      {kReport, "--stderr", "/dev/zero", "--html", page, kData + "/serving_run.jsonl"}, {}, 30s);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\nDiagnostics (/dev/zero)\n"
                       "  (1 other lines left out; only the first 4 MiB were read)\n"),
            std::string::npos)
      << r.out;
  // The text alone could be right even if far more had been held in memory; the peak shows that
  // the reading really stopped. The allowance handed over is 32 MiB, in kB.
  EXPECT_LT(r.peak_rss_kb, test_support::peak_rss_bound_kb(32 * 1024));
  std::ifstream in(page);
  std::stringstream html;
  html << in.rdbuf();
  EXPECT_NE(html.str().find("only the first 4 MiB were read"), std::string::npos);
}

// A hand-written open-loop run: its summary and page name its answers and its
// client-bound point; beside closed-loop runs on a leaderboard it gets a table
// of its own, ranked by max_rate_slo_rps.
TEST(ReportProgram, RateRunSummaryPageAndItsOwnLeaderboardTable) {
  test_support::TempDir tmp("morvane-report-");
  const auto page = tmp.path().string() + "/rate.html";
  const auto r =
      test_support::run_process({kReport, "--html", page, kData + "/rate_run.jsonl"}, {}, 30s);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* want :
       {"] point 4 rate offered=16/s achieved=11.20/s", " CLIENT-BOUND\n", "\nRate points (7)\n",
        "  max_rate_slo_rps 10\n", "  saturation_rps   8\n", "  client-bound     #4 ("})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  std::ifstream in(page);
  std::stringstream html;
  html << in.rdbuf();
  EXPECT_NE(html.str().find(">max_rate_slo_rps 10</text>"), std::string::npos);

  const auto board =
      test_support::run_process({kReport, kData + "/serving_run.jsonl",
                                 kData + "/serving_fast_run.jsonl", kData + "/rate_run.jsonl"},
                                {}, 30s);
  ASSERT_EQ(board.exit_code, 0) << board.err;
  // The text is cut at the heading, so rows[0] is the heading, rows[1] the column names and
  // rows[2] the first run.
  const auto heading = board.out.find(
      "objective serving, rate runs: ranked by max_rate_slo_rps, higher is better\n");
  ASSERT_NE(heading, std::string::npos) << board.out;
  const auto rows = lines_of_text(board.out.substr(heading));
  ASSERT_GE(rows.size(), 3u);
  EXPECT_NE(rows[1].find("max rate SLO req/s  saturation req/s"), std::string::npos) << rows[1];
  EXPECT_TRUE(rows[2].starts_with("   1  rate_run.jsonl   ")) << rows[2];
  EXPECT_NE(rows[2].find(" 10  \u00b10.00%                  10                 8  "),
            std::string::npos)
      << rows[2];
  // After its single run the table must end, either with the output or with a blank line; a fourth
  // filled row would be a closed-loop run ranked by a rate it does not have.
  EXPECT_TRUE(rows.size() == 3 || rows[3].empty()) << "the closed-loop runs share its table";
}

}  // namespace
