/*
 * Turns the command line into an Options value or an error message. parse_cli first walks the
 * arguments, gathering inputs and flags, with take_value handling the options that carry a file
 * name. Only then does it pick the mode from the flags and the number and kind of inputs, because
 * an option may come before or after the files it applies to. Options that do not fit the mode are
 * refused rather than ignored.
 */
#include "report/cli.hpp"

#include <algorithm>

namespace report {
namespace {

// "--name VALUE" or "--name=VALUE"; true when `a` is the option.
std::expected<bool, std::string> take_value(std::string_view name, std::string_view a,
                                            std::span<const std::string_view> args, std::size_t& i,
                                            std::optional<std::string>& out) {
  // The "=" is part of the prefix, so "--htmlx" does not pass for "--html" and ends up as an
  // unknown option.
  const std::string eq = std::string(name) + "=";
  if (a == name) {
    if (i + 1 >= args.size()) return std::unexpected(std::string(name) + " needs a file name");
    // Moves the caller's index past the value so the main loop does not read it again. The next
    // argument is taken whatever it looks like: "--html --csv" names a file called "--csv".
    out = std::string(args[++i]);
  } else if (a.starts_with(eq)) {
    // Cuts at the first "=" only: "--csv=a=b" gives "a=b".
    out = std::string(a.substr(eq.size()));
  } else {
    return false;
  }
  // Catches "--html=" as well as an empty argument after the name.
  if (out->empty()) return std::unexpected(std::string(name) + " needs a file name");
  return true;
}

}  // namespace

std::expected<Options, std::string> parse_cli(std::span<const std::string_view> args,
                                              const IsDirectory& is_directory) {
  Options o;
  bool compare = false;
  bool leaderboard = false;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto a = args[i];
    // A lone "-" is an input, not an option. After "--" everything is an input, so a file named
    // "--compare" can still be given.
    if (options_done || a == "-" || !a.starts_with("-")) {
      o.inputs.emplace_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
    } else if (a == "--help" || a == "-h") {
      // A fresh Options drops whatever was gathered so far. Arguments after the help flag are not
      // looked at, but an error before it has already been returned.
      Options help;
      help.mode = Mode::Help;
      return help;
    } else if (a == "--compare") {
      compare = true;
    } else if (a == "--leaderboard") {
      leaderboard = true;
    } else {
      bool taken = false;
      // Each name is paired with the field it fills; when an option is repeated, the last value
      // wins.
      for (auto [name, out] :
           {std::pair{"--html", &o.html}, std::pair{"--csv", &o.csv},
            std::pair{"--stderr", &o.stderr_log}, std::pair{"--figures", &o.figures}}) {
        const auto t = take_value(name, a, args, i, *out);
        if (!t) return std::unexpected(t.error());
        // Stops at the first match, since take_value may have moved i on to the value.
        if ((taken = *t)) break;
      }
      if (!taken) return std::unexpected("unknown option " + std::string(a));
    }
  }
  // An empty is_directory counts as no directories, and "-" is never passed to it.
  const bool any_directory =
      is_directory && std::any_of(o.inputs.begin(), o.inputs.end(), [&](const std::string& in) {
        return in != "-" && is_directory(in);
      });
  // Tested before the other modes, so three files or a single directory make a leaderboard without
  // the flag, while two files do so only with it.
  if (leaderboard || o.inputs.size() > 2 || any_directory) {
    if (compare) return std::unexpected("--compare takes two result files, not a leaderboard");
    if (o.inputs.empty()) return std::unexpected("a leaderboard needs run files or a directory");
    if (std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end())
      return std::unexpected("a leaderboard reads files, not standard input");
    if (o.stderr_log) return std::unexpected("--stderr goes with one run, not a leaderboard");
    if (o.figures) return std::unexpected("--figures goes with one run, not a leaderboard");
    o.mode = Mode::Leaderboard;
    return o;
  }
  // From here there are at most two inputs, neither a directory, and no --leaderboard. So "--csv
  // out.csv A B" is refused, but the same with --leaderboard has already returned above.
  if (o.csv) return std::unexpected("--csv writes a leaderboard of three or more runs");
  // Catches --compare with no input or one; more than two were refused above.
  if (compare && o.inputs.size() != 2)
    return std::unexpected("--compare needs exactly two result files");
  // Two files are compared even without --compare.
  if (o.inputs.size() == 2) {
    if (o.html) return std::unexpected("--html makes a page for one run, not a comparison");
    if (o.stderr_log) return std::unexpected("--stderr goes with one run, not a comparison");
    if (o.figures) return std::unexpected("--figures goes with one run, not a comparison");
    for (const auto& in : o.inputs)
      if (in == "-") return std::unexpected("a comparison reads two files, not standard input");
    o.mode = Mode::Compare;
  }
  // With no input or one, the mode keeps its default, Single.
  return o;
}

std::string usage_text() {
  // The raw string starts right after the parenthesis, so the text has no blank first line, and it
  // ends with a newline of its own.
  return R"(usage: morvane-report [--html FILE] [--stderr FILE] [--figures FILE] [RUN.jsonl | -]
       morvane-report [--compare] A.jsonl B.jsonl
       morvane-report [--leaderboard] [--html FILE] [--csv FILE] RUN.jsonl... | DIR...
       morvane-report --help

Reads the JSON lines a morvane-bench run writes, from the file or, without one
(or with "-"), from standard input as the run goes on. While records arrive it
shows progress: one status line redrawn in place on a terminal, one plain line
per record otherwise. When the input ends it prints a summary: every point
with its throughput, latency percentiles, goodput and power, then c_slo_max,
truncation, environment warnings, the verdict, bench_version and the result
columns, and the run's "[bench] " diagnostics when its standard error is at
hand. Lines that are not records are skipped with a note on standard error.
The page charts the engine's own view of each point when the run's figures
(morvane-bench --figures FILE) are at hand.

A run that offered its load at rates (open loop) shows each rate point instead:
offered and achieved rate, peak in flight, TTFT and TPOT, the client's send
lag and whether the client rather than the engine was the limit, then
max_rate_slo_rps and saturation_rps; its page charts them against the rate.

Three or more run files, or a directory (its *.jsonl files), make a
leaderboard: the runs of one bench_version and objective ranked by the
objective's bar metric (rate runs apart, serving by max_rate_slo_rps); runs
within their combined noise share a rank. A run whose engine stopped answering
under its headline (said in RUN.jsonl.stderr or seen in its records) ranks
after the clean runs. A run's caveats (prompts truncated, requests failed, ...)
come from RUN.jsonl.figures beside it, else from RUN.jsonl.stderr.

  --html FILE     also write a self-contained HTML page with charts
  --stderr FILE   the run's standard error; without it RUN.jsonl.stderr is
                  read when it exists
  --figures FILE  the run's figures (morvane-bench --figures); without it
                  RUN.jsonl.figures is read when it exists
  --compare       compare two finished runs column by column (the default with
                  two files); a difference smaller than either run's cv_primary
                  is marked "within noise"
  --leaderboard   rank the runs given, even one or two
  --csv FILE      also write the leaderboard as CSV
  -h, --help      this text

Exit status: 0 on success, 1 on unreadable input, 2 on a usage error.
)";
}

}  // namespace report
