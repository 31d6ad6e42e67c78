/*
 * Drives a sweep from the rows in the store. Recipes without a finished row, and not adopted by
 * the runner from an earlier controller, are queued and submitted while the runner has room;
 * polling then yields records and outcomes, which go to the store before anything else acts on
 * them. Bars are computed afresh from the store at each submission and after each ok run. Store
 * errors travel up as std::unexpected and become exit status 1 in run().
 */
#include "sweep/supervise/controller_loop.hpp"

#include <algorithm>
#include <map>

#include "jsonval/json_text.hpp"
#include "protocol/diagnostic_line.hpp"
#include "sweep/plan/progress_lines.hpp"
#include "sweep/store/bar_candidates.hpp"
#include "sweep/store/run_rows.hpp"
#include "sweep/supervise/stop_signal.hpp"

namespace sweep {
namespace {

// Returns the exit status so that callers can report and leave in one statement. Control
// characters are escaped because the text may come from outside and must stay on one line.
int controller_error(const std::string& what) {
  protocol::write_diagnostic("[sweep] error: " + jsonval::escape_controls(what));
  return 1;
}

// Holds references to its four arguments, which must outlive it; run_sweep keeps one only for the
// length of a call.
class Loop {
 public:
  Loop(const SweepFile& sweep, const std::vector<Recipe>& recipes, Store& store, Runner& runner)
      : sweep_(sweep), recipes_(recipes), store_(store), runner_(runner) {}

  int run() {
    std::vector<std::size_t> queue;  // positions in recipes_
    {
      auto rows = store_.runs(sweep_.name);
      if (!rows) return controller_error(rows.error());
      const auto adopted = runner_.adopt(*rows);
      // The position is queued, not the recipe, because begin() also tells the runner the recipe's
      // place in the sweep.
      for (std::size_t k = 0; k < recipes_.size(); ++k)
        if (finished_row(*rows, recipes_[k].name) == nullptr &&
            std::ranges::find(adopted, recipes_[k].name) == adopted.end())
          queue.push_back(k);
    }
    // The runner learns the current bars before the first submission, so adopted runs have them
    // too.
    if (auto ok = tell_bars(); !ok) return controller_error(ok.error());
    std::size_t next = 0;
    for (;;) {
      if (stop_signal() != 0) return stop();
      while (!runner_.cancelled() && runner_.active() < runner_.capacity() && next < queue.size()) {
        // Checked again before each submission, so that a signal arriving while slots are being
        // filled does not start further runs.
        if (stop_signal() != 0) return stop();
        if (auto ok = begin(queue[next++]); !ok) return controller_error(ok.error());
      }
      // Nothing active after the filling step means there is no more to wait for: the queue is
      // used up or the runner was cancelled.
      if (runner_.active() == 0) return finish();
      // A run id not yet in the map starts at 0, so its lines are numbered 0, 1, 2 and so on.
      auto ended = runner_.poll([&](std::int64_t id, const std::string& line) {
        return store_.add_record(id, seq_[id]++, line);
      });
      if (!ended) return controller_error(ended.error());
      for (auto& outcome : *ended) {
        // The outcome is stored first; a fault or a stop that came with it ends the loop only
        // afterwards, so the row is not lost.
        if (auto ok = end(outcome); !ok) return controller_error(ok.error());
        if (!outcome.fault.empty()) return controller_error(outcome.fault);
        if (outcome.stopped) return stop();
      }
    }
  }

 private:
  // Rows are read again here so that the bar counts runs that ended since the last submission. The
  // row is begun before submitting because the runner needs its id. An empty string from submit
  // means there is no job id to store.
  std::expected<void, std::string> begin(std::size_t k) {
    const Recipe& recipe = recipes_[k];
    auto rows = store_.runs(sweep_.name);
    if (!rows) return std::unexpected(rows.error());
    const std::string objective = job_objective(recipe.job);
    const auto candidates = bar_candidates(store_, *rows);
    if (!candidates) return std::unexpected(candidates.error());
    const auto bar = choose_bar(objective, job_load(recipe.job), *candidates);
    auto id =
        store_.begin_run({sweep_.name, recipe.name, params_json(recipe.params), objective, bar});
    if (!id) return std::unexpected(id.error());
    // Position 0 of 12 recipes is passed as 1 and 12.
    auto submitted = runner_.submit({&recipe, *id, bar, k + 1, recipes_.size()});
    if (submitted) {
      if (submitted->empty()) return {};
      // Cancelling and adopting go by this id, never by the job's name.
      auto kept = store_.set_slurm_job(*id, *submitted);
      // A job whose id could not be stored could not be found again by a later controller, so it
      // is cancelled before the error ends the loop.
      if (!kept) runner_.cancel(*id);
      return kept;
    }
    // The runner's fault, or its scheduler's, is no verdict on the recipe:
    // it runs again on the next run.
    protocol::write_diagnostic("[sweep] " + jsonval::escape_controls(recipe.name) +
                               ": not submitted (" + jsonval::escape_controls(submitted.error()) +
                               ")");
    // Storing this succeeds as far as the loop is concerned, so it goes on to the next recipe.
    return store_.finish_run(
        *id, {.state = RunState::Interrupted, .note = "not submitted: " + submitted.error()});
  }

  // The run's end, its bar and its figures are stored together or not at
  // all: a controller killed meanwhile leaves the row as it was before.
  std::expected<void, std::string> store_end(const RunOutcome& outcome) {
    return store_.in_transaction([&]() -> std::expected<void, std::string> {
      if (outcome.bar_used)
        if (auto ok = store_.set_bar(outcome.benchmark_id, *outcome.bar_used); !ok) return ok;
      if (auto ok = store_.replace_figures(outcome.benchmark_id, outcome.figures); !ok) return ok;
      return store_.finish_run(outcome.benchmark_id, outcome.end);
    });
  }

  std::expected<void, std::string> end(const RunOutcome& outcome) {
    // Stored before it is told, so no verdict is shown for a run whose end failed to reach the
    // store.
    if (auto ok = store_end(outcome); !ok) return ok;
    if (!outcome.told)
      protocol::write_diagnostic(verdict_line(
          {outcome.recipe, outcome.end, outcome.result, outcome.seconds, outcome.unclimbed}));
    // Only an ok run can set a bar.
    if (outcome.end.state != RunState::Ok) return {};
    return tell_bars();
  }

  std::expected<void, std::string> tell_bars() {
    auto rows = store_.runs(sweep_.name);
    if (!rows) return std::unexpected(rows.error());
    const auto candidates = bar_candidates(store_, *rows);
    if (!candidates) return std::unexpected(candidates.error());
    return runner_.bars_changed(*candidates);
  }

  int stop() {
    const int sig = stop_signal();
    // Store failures are dropped here: the exit status is the signal's whatever happens, for
    // example 143 for SIGTERM (15).
    for (const auto& outcome : runner_.stop(sig)) (void)store_end(outcome);
    return 128 + sig;
  }

  // Once nothing runs: 0 when every recipe has its verdict.
  int finish() {
    // Judged by the stored rows rather than by what this loop ran, so an interrupted run counts as
    // the store has it.
    auto rows = store_.runs(sweep_.name);
    if (!rows) return controller_error(rows.error());
    const auto left = unfinished_summary(recipes_, *rows);
    if (!left) return 0;
    return controller_error(std::string(runner_.cancelled() ? "the sweep was cancelled; " : "") +
                            *left);
  }

  const SweepFile& sweep_;
  const std::vector<Recipe>& recipes_;
  Store& store_;
  Runner& runner_;
  std::map<std::int64_t, std::int64_t> seq_;  // the next record's number, per run
};

}  // namespace

int run_sweep(const SweepFile& sweep, const std::vector<Recipe>& recipes, Store& store,
              Runner& runner) {
  return Loop(sweep, recipes, store, runner).run();
}

}  // namespace sweep
