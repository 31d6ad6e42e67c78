/*
 * Carries out recipes inside the controller's own process: submit() parks a ticket, and the next
 * poll() takes it, runs the recipe from engine start to verdict and returns its one outcome.
 * poll() therefore blocks for the whole run, and the run's records reach the caller through the
 * sink meanwhile. The free functions below derive the paths of a run's files from the store's path
 * and the benchmark id, so files of different runs in one store stay apart.
 */
#include "sweep/supervise/local_runner.hpp"

#include <filesystem>
#include <optional>

#include "jsonval/json_text.hpp"
#include "protocol/diagnostic_line.hpp"
#include "sweep/supervise/bench_child.hpp"
#include "sweep/supervise/controller_loop.hpp"
#include "sweep/supervise/recipe_run.hpp"
#include "sweep/supervise/runner.hpp"

namespace sweep {
namespace {

// One run at a time, carried out whole when the loop polls.
class LocalRunner final : public Runner {
 public:
  LocalRunner(const SweepFile& sweep, std::string store_path)
      : sweep_(sweep), store_path_(std::move(store_path)), bench_(bench_beside_self()) {}

  std::size_t capacity() const override { return 1; }
  std::size_t active() const override { return ticket_ ? 1 : 0; }
  // A run of a controller that is gone stopped with it.
  std::vector<std::string> adopt(const std::vector<RunRow>&) override { return {}; }
  std::expected<void, std::string> bars_changed(const std::vector<FinishedRun>&) override {
    return {};
  }

  // Starts nothing yet. A second call before poll() or cancel() would replace the waiting ticket,
  // so callers must keep to capacity().
  std::expected<std::string, std::string> submit(const RunTicket& ticket) override {
    protocol::write_diagnostic("[sweep] recipe " + std::to_string(ticket.position) + " of " +
                               std::to_string(ticket.recipes) +
                               " started: " + jsonval::escape_controls(ticket.recipe->name) +
                               " (benchmark " + std::to_string(ticket.benchmark_id) + ")");
    ticket_ = ticket;
    return std::string();
  }

  // Drops a ticket that has not started. A run under way is beyond its reach, because poll() has
  // already emptied ticket_.
  void cancel(std::int64_t) override { ticket_.reset(); }

  std::expected<std::vector<RunOutcome>, std::string> poll(const RecordSink& records) override {
    if (!ticket_) return std::vector<RunOutcome>{};
    // The ticket is taken out before the run, so active() is back to 0 and a later poll() cannot
    // run the same recipe twice.
    const RunTicket t = *std::exchange(ticket_, std::nullopt);
    const Recipe& recipe = *t.recipe;
    const std::string figures = figures_path(store_path_, t.benchmark_id);
    // A file left under this id (by a store since removed) is not this
    // run's: a run whose harness never starts has no figures.
    std::error_code ec;
    // The error_code form does not throw, and a file that is not there counts as no error.
    std::filesystem::remove(figures, ec);
    // Without an allocation the GPUs are nullopt, which makes run_recipe take them from the job.
    // The sink adds the benchmark id, since run_recipe hands over bare lines.
    const RecipeOutcome run = run_recipe(
        {sweep_, recipe, t.bar, std::nullopt, engine_log_path(store_path_, t.benchmark_id),
         job_file_path(store_path_, t.benchmark_id), bench_log_path(store_path_, t.benchmark_id),
         figures, bench_},
        [&](const std::string& line) { return records(t.benchmark_id, line); });
    // told is true because run_recipe has written the verdict line itself, whichever way the
    // recipe ended.
    return std::vector<RunOutcome>{{.benchmark_id = t.benchmark_id,
                                    .recipe = recipe.name,
                                    .end = run.end,
                                    .figures = run.figures,
                                    .told = true,
                                    .stopped = run.stopped,
                                    .fault = run.sink_fault}};
  }

  bool cancelled() override { return false; }
  // A stop signal ends the run inside poll, which says so.
  std::vector<RunOutcome> stop(int) override { return {}; }

 private:
  // Held by reference: the sweep must outlive the runner, as it does in run_local.
  const SweepFile& sweep_;
  std::string store_path_;
  std::string bench_;
  std::optional<RunTicket> ticket_;
};

}  // namespace

std::string engine_log_dir(const std::string& store_path) { return store_path + ".logs"; }

// Unlike the other path functions this one also makes the directory, so it must be called before a
// run writes any of its files. A failure is not reported here. For the store "a.db" and id 7 the
// result is "a.db.logs/7.engine.log".
std::string engine_log_path(const std::string& store_path, std::int64_t benchmark_id) {
  const std::filesystem::path dir(engine_log_dir(store_path));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return (dir / (std::to_string(benchmark_id) + ".engine.log")).string();
}

std::string job_file_path(const std::string& store_path, std::int64_t benchmark_id) {
  return (std::filesystem::path(engine_log_dir(store_path)) /
          (std::to_string(benchmark_id) + ".job.json"))
      .string();
}

std::string bench_log_path(const std::string& store_path, std::int64_t benchmark_id) {
  return (std::filesystem::path(engine_log_dir(store_path)) /
          (std::to_string(benchmark_id) + ".bench.log"))
      .string();
}

std::string figures_path(const std::string& store_path, std::int64_t benchmark_id) {
  return (std::filesystem::path(engine_log_dir(store_path)) /
          (std::to_string(benchmark_id) + ".figures.jsonl"))
      .string();
}

int run_local(const SweepFile& sweep, const std::vector<Recipe>& recipes, Store& store) {
  LocalRunner runner(sweep, store.path());
  return run_sweep(sweep, recipes, store, runner);
}

}  // namespace sweep
