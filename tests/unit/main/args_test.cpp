/*
 * Checks the command-line parser, which reads arguments from left to right and ends in one of
 * three results: a usage error, a text to print, or the parsed values. The first fault or
 * informational option reached decides, and a missing --job is reported only after the whole list
 * was read.
 */
#include "main/args.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using run_driver::Args;
using run_driver::InfoOutput;
using run_driver::parse_args;

using Argv = std::vector<std::string_view>;

std::string usage_message(const Argv& argv) {
  auto r = parse_args(argv);
  if (r) return "<no error>";
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_EQ(r.error().kind, error::ErrorKind::Usage);
  return r.error().payload;
}

// The lists hold no program name, so the empty one stands for a bare call. Option names must match
// exactly: no case folding, no = form and no bundled short options.
TEST(ParseArgs, UsageErrors) {
  const std::pair<Argv, const char*> cases[] = {
      {{}, "--job is required"},
      {{"--job"}, "--job needs a path"},
      {{"--job", "j", "--corpus-dir"}, "--corpus-dir needs a path"},
      {{"--job", "j", "--figures"}, "--figures needs a path"},
      {{"--engine-evidence"}, "--engine-evidence needs an immutable engine artifact identity"},
      {{"--JOB", "j"}, "unknown argument '--JOB'"},
      {{"--job=j"}, "unknown argument '--job=j'"},
      {{"-hV"}, "unknown argument '-hV'"},
      {{"--bogus", "--version"}, "unknown argument '--bogus'"},  // an earlier fault wins
      {{"--vision-compatibility-probe"}, "--job is required"},
  };
  for (const auto& [argv, message] : cases) EXPECT_EQ(usage_message(argv), message);
}

TEST(ParseArgs, InformationalOptionsActWhenReached) {
  struct Case {
    Argv argv;
    std::string text;
    bool to_stderr;
  };
  // --version before --bogus prints the version, while the reverse order in the test above is an
  // error.
  const Case cases[] = {
      {{"--version", "--bogus"}, "morvane-bench 0.1.0\n", false},
      {{"-V"}, "morvane-bench 0.1.0\n", false},
      {{"--versions"}, "bench-v2\n", false},
      {{"-h"}, std::string(run_driver::usage_text()), true},
      {{"--job", "missing.json", "--help"}, std::string(run_driver::usage_text()), true},
  };
  for (const auto& c : cases) {
    auto r = parse_args(c.argv);
    ASSERT_TRUE(r.has_value());
    const auto* info = std::get_if<InfoOutput>(&*r);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->text, c.text);
    EXPECT_EQ(info->to_stderr, c.to_stderr);
  }
  auto constants = parse_args(Argv{"--job", "x.json", "--constants"});
  ASSERT_TRUE(constants.has_value());
  EXPECT_TRUE(std::get<InfoOutput>(*constants).text.starts_with("{\n  \"bar_metric\""));
}

// An option that takes a value consumes the next argument even if it looks like an option, so
// --version here becomes the job path instead of printing anything.
TEST(ParseArgs, ValuesAreTakenVerbatimAndTheLastOneWins) {
  auto r =
      parse_args(Argv{"--job", "--version", "--corpus-dir", "a", "--corpus-dir", "b",
                      "--vision-compatibility-probe", "--vision-compatibility-probe",
                      "--engine-evidence", "sha256:x", "--figures", "f", "--figures", "--job"});
  ASSERT_TRUE(r.has_value());
  const auto& args = std::get<Args>(*r);
  EXPECT_EQ(args.job, "--version");
  EXPECT_EQ(args.corpus_dir, "b");
  EXPECT_EQ(args.engine_evidence, "sha256:x");
  EXPECT_EQ(args.figures, "--job");
  EXPECT_TRUE(args.vision_compatibility_probe);
}

TEST(ParseArgs, UsageTextIsTwoLines) {
  EXPECT_EQ(run_driver::usage_text(),
            "usage: morvane-bench --job job.json [--corpus-dir DIR] [--vision-compatibility-probe "
            "--engine-evidence IMAGE@sha256:DIGEST]\nother: --versions | --version/-V | "
            "--constants\n");
}

}  // namespace
