#include "sweep/supervise/recipe_run.hpp"

#include <chrono>
#include <utility>

#include "job/job.hpp"
#include "job/job_schema.hpp"
#include "jsonval/json_text.hpp"
#include "protocol/diagnostic_line.hpp"
#include "sweep/plan/progress_lines.hpp"
#include "sweep/plan/verdict.hpp"
#include "sweep/plan/wait_status.hpp"
#include "sweep/supervise/child_process.hpp"
#include "sweep/supervise/engine_log.hpp"
#include "sweep/supervise/exchange_files.hpp"
#include "sweep/supervise/figures_file.hpp"
#include "sweep/supervise/process_tree.hpp"
#include "sweep/supervise/readiness.hpp"
#include "sweep/supervise/stop_signal.hpp"
#include "sweep/supervise/stream_mask.hpp"

namespace sweep {
namespace {

namespace bj = boost::json;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

constexpr std::size_t log_tail_lines = 20;
constexpr std::size_t log_tail_bytes = 4096;

}  // namespace

std::string engine_log_tail(const std::string& path, const std::vector<std::string>& secrets) {
  // Masked again: a log written by an older controller, or on another node,
  // may hold the key.
  const auto text = read_tail(path, 65536);
  return text ? tail_lines(masked_all(*text, secrets), log_tail_lines, log_tail_bytes) : "";
}

std::string job_text(const Recipe& recipe, int port, const std::optional<Bar>& bar, double margin) {
  bj::object job = recipe.job;
  job[job::job_field(job::JobFieldId::BaseUrl).key] = "http://127.0.0.1:" + std::to_string(port);
  if (bar) job[job::job_field(job::JobFieldId::Pruning).key] = pruning_block(*bar, margin);
  return jsonval::to_compact(job);
}

RecipeOutcome run_recipe(const RecipeJob& rj, const LineSink& sink) {
  RecipeOutcome out;
  const auto started = Clock::now();
  // Every way a recipe ends gets its verdict line, the early ones too.
  const auto told = [&](std::optional<bj::object> result, std::vector<std::uint32_t> unclimbed) {
    protocol::write_diagnostic(verdict_line(
        {rj.recipe.name, out.end, std::move(result), since(started), std::move(unclimbed)}));
    return out;
  };
  const auto finish = [&](RunState state, std::string note) {
    out.end.state = state;
    out.end.note = std::move(note);
    return told(std::nullopt, {});
  };

  // What fails on this host's side is no verdict on the recipe: the row is
  // left to run again.
  const auto host_fault = [&](std::string note) {
    return finish(RunState::Interrupted, "not run: " + std::move(note));
  };

  // A job the harness would refuse is known before any GPU time is spent.
  const auto port = free_loopback_port();
  if (!port) return host_fault("no free port on 127.0.0.1");
  const std::string text = job_text(rj.recipe, *port, rj.bar, rj.sweep.margin);
  const auto valid = job::parse_json(text);
  if (!valid) return finish(RunState::Invalid, valid.error().display());

  const std::string gpus = rj.gpus ? *rj.gpus : job_gpus(*valid);
  auto launch = engine_launch(rj.sweep.engine, placeholders_for(rj.recipe, *port, gpus));
  if (!launch) return finish(RunState::Invalid, launch.error());
  // The engine is given OPENAI_API_KEY with the rest of our environment and
  // may print it: nothing kept from its output shows it.
  const auto secrets = environment_secrets();
  auto log = EngineLog::open(rj.engine_log, LogBounds{}, secrets);
  if (!log) return host_fault("cannot open the engine log " + log.error());
  auto engine = spawn_child({launch->argv, launch->env, (*log)->write_fd(), (*log)->write_fd()});
  (*log)->close_write_end();
  if (!engine && !engine.error().exec_failed)
    return host_fault("cannot start the engine: " + engine.error().text);
  if (!engine)
    return finish(RunState::EngineFailed, "cannot start the engine: " + engine.error().text);

  const double grace = rj.sweep.engine.stop_grace_s;
  const Readiness ready = wait_until_ready(*port, *engine, rj.sweep.engine.ready_timeout_s);
  // A detached launcher was reaped while waiting: its status is known.
  const std::optional<int> launcher_status = ready.kind == Readiness::Kind::Exited || ready.detached
                                                 ? std::optional<int>(ready.wait_status)
                                                 : std::nullopt;
  if (ready.kind != Readiness::Kind::Ready) {
    const int status = stop_engine(*engine, grace, launcher_status);
    (*log)->finish();
    out.end.engine_log_tail = engine_log_tail(rj.engine_log, secrets);
    switch (ready.kind) {
      case Readiness::Kind::Stopped:
        out.stopped = true;
        return finish(RunState::Interrupted, "stopped by signal " + std::to_string(stop_signal()));
      case Readiness::Kind::HostFault:
        return host_fault("cannot ask the engine whether it serves: " + ready.fault);
      case Readiness::Kind::Exited:
        if (ready.detached)
          return finish(RunState::EngineFailed,
                        "the engine's launcher exited with status 0 and what it left running "
                        "ended before it answered GET /v1/models with 200");
        return finish(RunState::EngineFailed, "the engine " + describe_wait_status(status) +
                                                  " before it answered GET /v1/models with 200");
      default:
        return finish(RunState::EngineFailed,
                      "the engine did not answer GET /v1/models with 200 within " +
                          one_decimal(rj.sweep.engine.ready_timeout_s) + " s");
    }
  }
  if (ready.detached)
    protocol::write_diagnostic(
        "[sweep] the engine's launcher exited with status 0; what it left running is the engine");
  protocol::write_diagnostic("[sweep] engine ready after " + one_decimal(ready.seconds) + " s");
  const auto ready_at = Clock::now();

  std::optional<bj::object> result;
  std::vector<std::uint32_t> climbed;
  bool first = true;
  BenchRun bench = run_bench(
      rj.bench, rj.job_file, rj.bench_log, rj.figures, text, [&](const std::string& line) {
        if (auto ok = sink(line); !ok) return ok;
        // What the controller adds between a ready engine and its first request.
        if (std::exchange(first, false))
          protocol::write_diagnostic("[sweep] first record " + one_decimal(since(ready_at)) +
                                     " s after the engine was ready");
        if (auto p = point_line(line)) protocol::write_diagnostic(*p);
        if (auto c = ladder_concurrency(line)) climbed.push_back(*c);
        if (auto r = result_record(line)) result = std::move(r);
        return std::expected<void, std::string>{};
      });
  // The engine's own exit, if it died under the load, belongs in the note;
  // a detached engine has no status, only nothing left running.
  const auto engine_ended = ready.detached ? launcher_status : reap_if_ended(*engine);
  const bool detached_gone = ready.detached && !has_live_descendants();
  stop_engine(*engine, grace, engine_ended);
  (*log)->finish();
  out.figures = read_figures(rj.figures, secrets);
  out.end = harness_verdict(bench.wait_status, result, bench.stderr_text, out.figures);
  out.end.engine_log_tail = engine_log_tail(rj.engine_log, secrets);
  out.sink_fault = bench.sink_fault;
  if (!bench.start_fault.empty()) {
    // The harness is ours, not the recipe's: a run that never started runs again.
    out.end.state = RunState::Interrupted;
    out.end.exit_status.reset();  // no harness ran, so none exited
    out.end.note = "not run: cannot start the harness: " + bench.start_fault;
  } else if (bench.stopped) {
    out.stopped = true;
    out.end.state = RunState::Interrupted;
    out.end.note = "stopped by signal " + std::to_string(stop_signal());
  } else if (!bench.sink_fault.empty()) {
    // The controller could not keep a record: not the recipe's fault, so it
    // runs again next time rather than standing as failed.
    out.end.state = RunState::Interrupted;
    out.end.note = "a record could not be kept: " + bench.sink_fault;
  } else if (out.end.state == RunState::Failed && detached_gone) {
    out.end.note += "; the engine ended during the run";
  } else if (out.end.state == RunState::Failed && engine_ended && !ready.detached) {
    out.end.note += "; the engine " + describe_wait_status(*engine_ended) + " during the run";
  }
  return told(result, out.end.state == RunState::Dominated ? unclimbed_rungs(*valid, climbed)
                                                           : std::vector<std::uint32_t>{});
}

}  // namespace sweep
