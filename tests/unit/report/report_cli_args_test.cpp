/*
 * Feeds argument lists to the command-line parser and checks either the parsed mode, inputs and
 * HTML path or that an error text came back. A table drives most of it, with a predicate passed in
 * to say which inputs are directories, so the result does not depend on what is on disk. The
 * direct calls after the table check the option values a row has no field for.
 */
#include "report/cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace report {
namespace {

// When `ok` is false the fields after it are not compared, which is why the error rows leave them
// as `{}`.
struct CliCase {
  // Views of string literals, which live as long as the program; a view of a temporary string
  // would dangle here.
  std::vector<std::string_view> args;
  bool ok;
  Mode mode;
  std::vector<std::string> inputs;
  std::optional<std::string> html;
};

TEST(ParseCli, Table) {
  // With no mode flag the inputs choose the mode: none or one is Single, two Compare, three
  // Leaderboard, and a lone directory is a Leaderboard too.
  const std::vector<CliCase> cases = {
      {{}, true, Mode::Single, {}, std::nullopt},
      {{"-"}, true, Mode::Single, {"-"}, std::nullopt},
      {{"run.jsonl"}, true, Mode::Single, {"run.jsonl"}, std::nullopt},
      {{"--html", "out.html", "run.jsonl"}, true, Mode::Single, {"run.jsonl"}, "out.html"},
      {{"run.jsonl", "--html=out.html"}, true, Mode::Single, {"run.jsonl"}, "out.html"},
      {{"--html", "out.html"}, true, Mode::Single, {}, "out.html"},
      {{"a.jsonl", "b.jsonl"}, true, Mode::Compare, {"a.jsonl", "b.jsonl"}, std::nullopt},
      {{"--compare", "a.jsonl", "b.jsonl"},
       true,
       Mode::Compare,
       {"a.jsonl", "b.jsonl"},
       std::nullopt},
      {{"--", "-odd-name.jsonl"}, true, Mode::Single, {"-odd-name.jsonl"}, std::nullopt},
      {{"run.jsonl", "--help"}, true, Mode::Help, {}, std::nullopt},
      {{"-h"}, true, Mode::Help, {}, std::nullopt},
      {{"a", "b", "c"}, true, Mode::Leaderboard, {"a", "b", "c"}, std::nullopt},
      {{"--leaderboard", "a"}, true, Mode::Leaderboard, {"a"}, std::nullopt},
      {{"--html", "x.html", "a", "b", "c"}, true, Mode::Leaderboard, {"a", "b", "c"}, "x.html"},
      {{"runs/"}, true, Mode::Leaderboard, {"runs/"}, std::nullopt},  // a directory
      {{"--stderr", "run.err", "run.jsonl"}, true, Mode::Single, {"run.jsonl"}, std::nullopt},
      {{"--figures", "run.fig", "run.jsonl"}, true, Mode::Single, {"run.jsonl"}, std::nullopt},
      // Usage errors.
      {{"--csv", "x.csv", "a"}, false, {}, {}, std::nullopt},
      {{"--csv", "x.csv", "a", "b"}, false, {}, {}, std::nullopt},
      {{"--stderr", "e", "a", "b", "c"}, false, {}, {}, std::nullopt},
      {{"--stderr", "e", "a", "b"}, false, {}, {}, std::nullopt},
      {{"--stderr="}, false, {}, {}, std::nullopt},
      {{"--figures", "f", "a", "b", "c"}, false, {}, {}, std::nullopt},
      {{"--figures", "f", "a", "b"}, false, {}, {}, std::nullopt},
      {{"--figures", "f", "dir/"}, false, {}, {}, std::nullopt},
      {{"run.jsonl", "--figures"}, false, {}, {}, std::nullopt},
      {{"--compare", "a", "b", "c"}, false, {}, {}, std::nullopt},
      {{"a", "b", "-"}, false, {}, {}, std::nullopt},
      {{"--leaderboard"}, false, {}, {}, std::nullopt},
      {{"--html"}, false, {}, {}, std::nullopt},
      {{"--html="}, false, {}, {}, std::nullopt},
      {{"--compare", "a.jsonl"}, false, {}, {}, std::nullopt},
      {{"--html", "x.html", "a", "b"}, false, {}, {}, std::nullopt},
      {{"a", "-"}, false, {}, {}, std::nullopt},
      {{"--follow"}, false, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Rows have no name, so the joined arguments identify a failing one.
    std::string joined;
    for (auto a : c.args) joined += std::string(a) + " ";
    // A trailing slash stands for a directory: "runs/" becomes a Leaderboard while "run.jsonl"
    // stays Single.
    const auto got = parse_cli(c.args, [](std::string_view input) { return input.ends_with("/"); });
    ASSERT_EQ(got.has_value(), c.ok) << joined;
    if (!got) {
      // The message must exist, but its wording is left open.
      EXPECT_FALSE(got.error().empty()) << joined;
      continue;
    }
    EXPECT_EQ(got->mode, c.mode) << joined;
    // A help row checks the mode alone: "run.jsonl --help" names a file, yet its row lists no
    // inputs.
    if (c.mode == Mode::Help) continue;
    EXPECT_EQ(got->inputs, c.inputs) << joined;
    EXPECT_EQ(got->html, c.html) << joined;
  }
  // The files an option takes.
  const std::vector<std::string_view> args = {"--csv=t.csv", "--html", "p.html", "a", "b", "c"};
  // Three inputs make this a leaderboard, where --csv is accepted; the table rejects it with one
  // or two.
  const auto got = parse_cli(args);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->csv, "t.csv");
  const std::vector<std::string_view> single = {"--stderr=run.err", "run.jsonl"};
  EXPECT_EQ(parse_cli(single)->stderr_log, "run.err");
  const std::vector<std::string_view> with_figures = {"run.jsonl", "--figures=run.fig"};
  EXPECT_EQ(parse_cli(with_figures)->figures, "run.fig");
}

}  // namespace
}  // namespace report
