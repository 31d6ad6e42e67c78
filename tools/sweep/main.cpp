// morvane-sweep: benchmarks many recipes of one sweep file, each on an engine
// it starts, pruning each against the best run so far, and keeps every run
// in a SQLite store.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jsonval/json_text.hpp"
#include "protocol/diagnostic_line.hpp"
#include "sweep/plan/recipes.hpp"
#include "sweep/plan/sweep_file.hpp"
#include "sweep/store/run_rows.hpp"
#include "sweep/store/store.hpp"
#include "sweep/supervise/bench_child.hpp"
#include "sweep/supervise/exchange_files.hpp"
#include "sweep/supervise/figures_file.hpp"
#include "sweep/supervise/load_sweep.hpp"
#include "sweep/supervise/local_runner.hpp"
#include "sweep/supervise/preflight.hpp"
#include "sweep/supervise/process_tree.hpp"
#include "sweep/supervise/recipe_run.hpp"
#include "sweep/supervise/run_one.hpp"
#include "sweep/supervise/slurm_jobs.hpp"
#include "sweep/supervise/slurm_runner.hpp"
#include "sweep/supervise/stop_signal.hpp"
#include "sweep/supervise/stream_mask.hpp"

namespace {

constexpr const char* usage_text =
    "usage: morvane-sweep run SWEEP.json [--runner local|slurm]\n"
    "       morvane-sweep status SWEEP.json\n"
    "       morvane-sweep cancel SWEEP.json\n"
    "       morvane-sweep run-one SWEEP.json --recipe NAME --results DIR [--id N]\n";

// Reports a command line that main cannot dispatch. It returns 2, which keeps it apart from the 1
// of fail().
int usage_error() {
  protocol::write_diagnostic(
      "[sweep] error: usage: morvane-sweep run|status|cancel|run-one SWEEP.json [options] "
      "(morvane-sweep --help)");
  return 2;
}

// Messages may carry text from the command line or the sweep file, such as a path or a recipe
// name, so control characters are escaped before the line is written. The returned 1 is also what
// report_cost in run() looks for.
int fail(const std::string& what) {
  protocol::write_diagnostic("[sweep] error: " + jsonval::escape_controls(what));
  return 1;
}

struct Loaded {
  sweep::SweepFile file;
  std::vector<sweep::Recipe> recipes;
};

// Shared first step of all four commands: reads the file, expands its recipes, then checks
// placeholders against the engine settings. The first failure ends it, so a caller gets either a
// file and recipes that passed every step or one message. The moves come last because the checks
// still read both objects.
std::expected<Loaded, std::string> load(const std::string& path) {
  auto file = sweep::load_sweep(path);
  if (!file) return std::unexpected(file.error());
  auto recipes = sweep::expand_recipes(*file);
  if (!recipes) return std::unexpected(path + ": " + recipes.error());
  if (auto ok = sweep::check_placeholders(file->engine, *recipes); !ok)
    return std::unexpected(path + ": " + ok.error());
  return Loaded{std::move(*file), std::move(*recipes)};
}

// Runs the sweep in a fixed order: load, apply the runner override, check, open and claim the
// store, settle runs left behind, then hand over to the chosen runner. Each step before the
// hand-over can end the command with status 1.
int run(const std::string& path, std::optional<std::string> runner) {
  sweep::catch_stop_signals();
  // An engine that daemonizes is still ours to stop.
  sweep::become_subreaper();
  auto loaded = load(path);
  if (!loaded) return fail(loaded.error());
  // The override is written into the loaded file, so the checks and the runner below see the same
  // kind. An empty value, as from "--runner=", is still a value and is refused rather than falling
  // back to the file's setting.
  if (runner) {
    if (*runner == "local")
      loaded->file.runner.kind = sweep::RunnerKind::Local;
    else if (*runner == "slurm")
      loaded->file.runner.kind = sweep::RunnerKind::Slurm;
    else
      return fail("--runner must be local or slurm, not " + *runner);
  }
  const bool slurm = loaded->file.runner.kind == sweep::RunnerKind::Slurm;
  // Tested after the override, so a file written for the local runner also needs a results
  // directory once "--runner slurm" is given.
  if (slurm && loaded->file.runner.results_dir.empty())
    return fail(path + ": runner.resultsDir is required for the slurm runner");
  // Faults of the sweep file or of this host stop the sweep here, before any
  // engine starts, rather than end every recipe as if they were its own.
  if (auto ok = sweep::check_sweep_job(loaded->file, loaded->recipes); !ok)
    return fail(path + ": " + ok.error());
  auto store = sweep::Store::open(loaded->file.store);
  if (!store) return fail(store.error());
  // The claim has to succeed before interrupt_abandoned below changes the state of any run;
  // otherwise this process stops with the store's runs untouched.
  if (auto ok = store->claim(); !ok) return fail(ok.error());
  // These concern the log directory and the benchmark program on this host, which matter only when
  // the engines run here.
  if (!slurm) {
    if (auto ok = sweep::check_log_dir(sweep::engine_log_dir(store->path())); !ok)
      return fail(ok.error());
    if (auto ok = sweep::check_harness(sweep::bench_beside_self()); !ok) return fail(ok.error());
  }
  // What a gone controller's run left: its engine log's tail, and the log's
  // last write as the last sign of life.
  const auto secrets = sweep::environment_secrets();
  // Collects what is known of one run from its id. Slurm runs keep their files under the results
  // directory, local runs under paths derived from the store; for a local run 7 the engine log is
  // "7.engine.log" in the engine log directory. The lambda holds references to the locals above,
  // so it must not outlive this function.
  const auto facts = [&](std::int64_t id) {
    const auto files = sweep::result_files(loaded->file.runner.results_dir, id);
    const std::string log = slurm ? files.engine_log
                                  : (std::filesystem::path(sweep::engine_log_dir(store->path())) /
                                     (std::to_string(id) + ".engine.log"))
                                        .string();
    const std::string bench_log =
        slurm ? files.bench_log : sweep::bench_log_path(store->path(), id);
    const std::string figures = slurm ? files.figures : sweep::figures_path(store->path(), id);
    sweep::AbandonedRun known{.engine_log_tail = sweep::engine_log_tail(log, secrets),
                              .stderr_text = sweep::read_tail(bench_log, 1 << 20).value_or(""),
                              .figures = sweep::read_figures(figures, secrets)};
    struct stat st {};
    // With no log to stat, ended_at keeps its default. lstat reads the entry itself, so a symbolic
    // link gives its own time and not its target's.
    if (::lstat(log.c_str(), &st) == 0) known.ended_at = sweep::utc_stamp(st.st_mtime);
    return known;
  };
  auto abandoned = store->interrupt_abandoned(slurm, facts);
  if (!abandoned) return fail(abandoned.error());
  if (*abandoned > 0)
    protocol::write_diagnostic("[sweep] " + std::to_string(*abandoned) +
                               " run(s) left running by a controller that is gone are now "
                               "interrupted and run again");
  // After a "[sweep] error: " line (status 1) that line stays the last.
  const auto report_cost = [](int status) {
    if (status == 1) return status;
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    // RUSAGE_SELF leaves out child processes, so engines and benchmarks are not counted. User and
    // system time are added: 2 s + 300000 us and 0 s + 250000 us give "2.550".
    const double cpu = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                       static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", cpu);
    protocol::write_diagnostic(std::string("[sweep] the controller used ") + text + " s of CPU");
    return status;
  };
  if (slurm) {
    // The jobs run elsewhere and from another directory.
    auto& dir = loaded->file.runner.results_dir;
    // Must happen before the hand-over, while the working directory is still the one the path was
    // meant for. From /work, "out/../res" becomes "/work/res"; the normalising is purely textual
    // and resolves no links.
    dir = std::filesystem::absolute(dir).lexically_normal().string();
    return report_cost(sweep::run_slurm(loaded->file, loaded->recipes, *store, path));
  }
  return report_cost(sweep::run_local(loaded->file, loaded->recipes, *store));
}

// Runs a single recipe, chosen by name, with its results going to the given directory. Unlike
// run(), it opens no store here; the id arrives as an option and is 0 when left out.
int run_one(const std::string& path, const std::vector<std::string>& options) {
  sweep::catch_stop_signals();
  sweep::become_subreaper();
  std::optional<std::string> recipe_name, results, id_text;
  // Options are read as name and value pairs, and a repeated name keeps its last value. The bound
  // i + 1 leaves an unpaired last word unread; the odd count is then refused below.
  for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
    if (options[i] == "--recipe")
      recipe_name = options[i + 1];
    else if (options[i] == "--results")
      results = options[i + 1];
    else if (options[i] == "--id")
      id_text = options[i + 1];
  }
  if (!recipe_name || !results || options.size() % 2 != 0)
    return fail("run-one needs --recipe NAME and --results DIR");
  auto loaded = load(path);
  if (!loaded) return fail(loaded.error());
  // Points into loaded->recipes, so loaded has to stay alive and unchanged until run_one returns.
  const sweep::Recipe* recipe = nullptr;
  for (const auto& r : loaded->recipes)
    if (r.name == *recipe_name) recipe = &r;
  if (recipe == nullptr) return fail(path + " has no recipe named " + *recipe_name);
  std::int64_t id = 0;
  try {
    id = id_text ? std::stoll(*id_text) : 0;
  } catch (const std::exception&) {
    return fail("--id must be a number");
  }
  return sweep::run_one(loaded->file, *recipe, *results, id);
}

// Needs a sweep file that still loads and expands, since load() runs its full checks before
// anything is cancelled.
int cancel(const std::string& path) {
  auto loaded = load(path);
  if (!loaded) return fail(loaded.error());
  return sweep::cancel_slurm(loaded->file);
}

int status(const std::string& path) {
  auto loaded = load(path);
  if (!loaded) return fail(loaded.error());
  // A sweep that never ran has no store yet, and looking makes none.
  std::vector<sweep::RunRow> rows;
  // Without a store, rows stays empty and the table is built from the recipes alone.
  if (std::filesystem::exists(loaded->file.store)) {
    auto store = sweep::Store::open_read_only(loaded->file.store);
    if (!store) return fail(store.error());
    auto found = store->runs(loaded->file.name);
    if (!found) return fail(found.error());
    rows = std::move(*found);
  }
  const std::string table = sweep::status_table(loaded->recipes, rows);
  std::fwrite(table.data(), 1, table.size(), stdout);
  // Output is buffered, so a write error such as a full disk may show only at the flush; it turns
  // into status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Help that was asked for goes to stdout with status 0, while a bare call counts as a usage
  // error with status 2.
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    if (args.empty()) return usage_error();
    std::fputs(usage_text, stdout);
    return 0;
  }
  const std::string& command = args[0];
  if (args.size() < 2) return usage_error();
  const std::string& path = args[1];
  if (command == "run") {
    std::optional<std::string> runner;
    for (std::size_t i = 2; i < args.size(); ++i) {
      // A trailing "--runner" without a value fails this test and the next one, and so ends as a
      // usage error. If the option is repeated, the last value wins.
      if (args[i] == "--runner" && i + 1 < args.size()) {
        runner = args[++i];
      } else if (args[i].starts_with("--runner=")) {
        // 9 is the length of "--runner=".
        runner = args[i].substr(9);
      } else {
        return usage_error();
      }
    }
    return run(path, runner);
  }
  if (command == "status" && args.size() == 2) return status(path);
  if (command == "cancel" && args.size() == 2) return cancel(path);
  if (command == "run-one") return run_one(path, {args.begin() + 2, args.end()});
  return usage_error();
}
