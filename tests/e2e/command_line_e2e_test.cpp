// The command line and the start of a run, through the built program: each
// fault gives one "[bench] harness failure: " line, status 1 and no stdout.
#include "e2e/e2e_fixture.hpp"

namespace e2e {
namespace {

// One row of the fault table: a command line, an optional job file and the diagnostic it must
// give. Placeholders appear in args and expected alike, because the temporary directory's path is
// known only when the row runs.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;        // "{job}", "{corpus}" and "{dir}" are filled in
  std::optional<std::string> job_text;  // written to job.json when present
  std::string expected;  // the whole diagnostic line, or its start when `prefix_only`
  // Set for messages that end in a parser's or the system's own wording, which the table does not
  // pin down.
  bool prefix_only = false;
};

// Puts real paths in place of the placeholders. Each key is replaced once, at its first
// occurrence, which is enough while a string names a placeholder no more than once.
std::string fill(std::string arg, const TempDir& dir) {
  const auto replace = [&](const std::string& key, const std::string& value) {
    if (auto at = arg.find(key); at != std::string::npos) arg.replace(at, key.size(), value);
  };
  replace("{job}", (dir.path() / "job.json").string());
  replace("{corpus}", (dir.path() / "corpus").string());
  replace("{dir}", dir.path().string());
  return arg;
}

// A job for the rows whose fault lies elsewhere: in the arguments, the figures file or the corpus.
const std::string kValidJob =
    R"({"baseUrl":"http://127.0.0.1:9","model":"m","profile":"balanced"})";

// Runs the program once per row in a fresh directory and compares status, stdout and diagnostics,
// so no row sees another's files.
TEST(CommandLineE2e, EachFaultIsOneFailureLineAndStatusOne) {
  const std::string failure(kFailurePrefix);
  // The binary row gives its length, 4, because the text starts with a zero byte, where a plain
  // literal would end. The huge row is 17 MiB against a limit of 16 MiB; /dev/zero has no end, so
  // there the limit must take hold during the read.
  const std::vector<FailureCase> cases = {
      {"no arguments", {}, std::nullopt, failure + "usage error: --job is required"},
      {"--job last", {"--job"}, std::nullopt, failure + "usage error: --job needs a path"},
      {"--corpus-dir last",
       {"--job", "{job}", "--corpus-dir"},
       std::nullopt,
       failure + "usage error: --corpus-dir needs a path"},
      {"--job=value form",
       {"--job={job}"},
       kValidJob,
       failure + "usage error: unknown argument '--job={job}'"},
      {"unknown before --version",
       {"--JOB", "x", "--version"},
       std::nullopt,
       failure + "usage error: unknown argument '--JOB'"},
      {"missing job file",
       {"--job", "{dir}/absent.json"},
       std::nullopt,
       failure + "job file could not be read: ",
       true},
      {"empty job file", {"--job", "{job}"}, "", failure + "job file is not valid JSON: ", true},
      {"binary job file",
       {"--job", "{job}"},
       std::string("\x00\x01\x02\x7f", 4),
       failure + "job file is not valid JSON: ",
       true},
      {"job file not UTF-8",
       {"--job", "{job}"},
       "{\"baseUrl\":\"\xff\xfe\"}",
       failure + "job file could not be read: ",
       true},
      {"huge job file",
       {"--job", "{job}"},
       std::string(17 * 1024 * 1024, ' '),
       failure + "job file could not be read: file is larger than 16 MiB"},
      {"endless job file",
       {"--job", "/dev/zero"},
       std::nullopt,
       failure + "job file could not be read: file is larger than 16 MiB"},
      {"job not valid",
       {"--job", "{job}"},
       R"({"baseUrl":"","model":"m","profile":"balanced"})",
       failure + "job is invalid: baseUrl is empty"},
      {"unsupported suite",
       {"--job", "{job}"},
       R"({"baseUrl":"http://x","model":"m","profile":"balanced","suite":"bench-v3"})",
       failure + "suite version bench-v3 is not supported by this binary"},
      {"figures file where none can be written",
       {"--job", "{job}", "--figures", "{dir}/absent/figures.jsonl"},
       kValidJob,
       failure + "usage error: --figures: cannot write '{dir}/absent/figures.jsonl': No such file "
                 "or directory"},
      // The directory exists but lacks the file, and the environment's
      // directory is empty too, so the search finds nothing.
      {"corpus dir without the file",
       {"--job", "{job}", "--corpus-dir", "{dir}"},
       kValidJob,
       failure + "corpus error: no balanced.jsonl found in any corpus dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An absent job_text writes no file, while an empty one writes an empty file; the two are
    // different faults.
    if (c.job_text) dir.write("job.json", *c.job_text);
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(fill(a, dir));
    // The environment's corpus directory is set to this row's own, which holds at most job.json,
    // so that place cannot supply a corpus.
    const auto run = run_bench(args, {"BENCH_CORPUS_DIR=" + dir.path().string()}, 20s);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    // A corpus not found is preceded by the line naming the places searched:
    // the given directory and the environment's (the same one here) first.
    const bool no_corpus = c.expected.find("corpus error: no ") != std::string::npos;
    // ASSERT ends the whole test here, since the [0] and back() below need these lines to exist.
    ASSERT_EQ(run.diagnostics().size(), no_corpus ? 2u : 1u) << run.err;
    if (no_corpus) {
      const auto d = dir.path().string();
      EXPECT_EQ(run.diagnostics()[0].rfind(
                    "[bench] corpus file balanced.jsonl not in: " + d + ", " + d + ", ", 0),
                0u)
          << run.err;
    }
    const std::string line = run.diagnostics().back();
    const std::string expected = fill(c.expected, dir);
    if (c.prefix_only) {
      EXPECT_EQ(line.rfind(expected, 0), 0u) << run.err;
      EXPECT_GT(line.size(), expected.size()) << "no description after the prefix";
    } else {
      EXPECT_EQ(line, expected);
    }
  }
}

// The table accepts whatever follows the prefix for a missing job file; this test pins the
// system's reason in it.
TEST(CommandLineE2e, MissingJobFileNamesTheSystemError) {
  TempDir dir;
  const auto run = run_bench({"--job", (dir.path() / "absent.json").string()}, {}, 20s);
  ASSERT_EQ(run.err_lines.size(), 1u);
  EXPECT_NE(run.err_lines[0].find("No such file or directory"), std::string::npos) << run.err;
}

// Options that only print end with status 0 before the job is looked at: --help answers although
// its job path does not exist.
TEST(CommandLineE2e, InformationalOptionsAnswerAtOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const std::string usage =
      "usage: morvane-bench --job job.json [--corpus-dir DIR] [--vision-compatibility-probe "
      "--engine-evidence IMAGE@sha256:DIGEST]\nother: --versions | --version/-V | --constants\n";
  // "--version" wins over the unknown argument after it, while the fault table has an unknown
  // argument before it that fails: arguments are taken in order. Help goes to stderr, the others
  // to stdout.
  const std::vector<Case> cases = {
      {{"--versions"}, "bench-v2\n", ""},
      {{"--version", "--bogus"}, "morvane-bench 0.1.0\n", ""},
      {{"-V"}, "morvane-bench 0.1.0\n", ""},
      {{"-h"}, "", usage},
      {{"--job", "/nonexistent/job.json", "--help"}, "", usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv{bench_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto p = test_support::run_process(argv, {}, 20s);
    EXPECT_EQ(p.exit_code, 0);
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.err, c.err);
  }
}

// Parses the printed constants and renders them again; equal text fixes the indentation and number
// spelling as well as the values.
TEST(CommandLineE2e, ConstantsDocumentRerendersToItself) {
  // Behind a job path that does not exist: the job is never read.
  const auto p = test_support::run_process(
      {bench_binary(), "--job", "/nonexistent/job.json", "--constants"}, {}, 20s);
  ASSERT_EQ(p.exit_code, 0);
  EXPECT_EQ(p.err, "");
  ASSERT_FALSE(p.out.empty());
  ASSERT_EQ(p.out.back(), '\n');
  // Drops the one newline that ends the output, as the rendering compared below has none.
  const std::string doc = p.out.substr(0, p.out.size() - 1);
  const auto parsed = parse_exact(doc);
  ASSERT_TRUE(parsed && parsed->is_object()) << doc;
  EXPECT_EQ(jsonval::to_indented(*parsed), doc);
}

}  // namespace
}  // namespace e2e
