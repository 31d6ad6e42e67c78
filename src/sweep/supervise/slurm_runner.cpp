#include "sweep/supervise/slurm_runner.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "jsonval/json_text.hpp"
#include "protocol/diagnostic_line.hpp"
#include "sweep/plan/progress_lines.hpp"
#include "sweep/plan/results_exchange.hpp"
#include "sweep/plan/verdict.hpp"
#include "sweep/supervise/command_output.hpp"
#include "sweep/supervise/controller_loop.hpp"
#include "sweep/supervise/exchange_files.hpp"
#include "sweep/supervise/figures_file.hpp"
#include "sweep/supervise/slurm_jobs.hpp"
#include "sweep/supervise/stop_signal.hpp"
#include "sweep/supervise/stream_mask.hpp"

namespace sweep {
namespace {

constexpr double command_timeout_s = 30;
constexpr int poll_interval_ms = 2000;
// The most of a running job's records read at one look for its point lines.
constexpr std::size_t points_read_per_look = 1 << 20;

void say(const std::string& line) { protocol::write_diagnostic("[sweep] " + line); }

// Nothing at all at `path`: a job that left no verdict, not one refused.
bool missing(const std::string& path) {
  std::error_code ec;
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

int controller_error(const std::string& what) {
  say("error: " + jsonval::escape_controls(what));
  return 1;
}

// A question to Slurm: given up at a stop signal, which then cancels the
// sweep's jobs at once rather than after every hanging squeue.
CommandOutput ask(const std::vector<std::string>& argv) {
  return command_output(argv, command_timeout_s, command_output_kept, OnStop::GiveUp);
}

// The Slurm clients answer, and a controller answers them.
std::expected<void, std::string> check_slurm() {
  const auto version = ask({"sbatch", "--version"});
  if (!version.started) return std::unexpected("no sbatch on the PATH (" + version.err + ")");
  const auto ping = ask({"scontrol", "ping"});
  if (!ping.ok() || ping.out.find("UP") == std::string::npos)
    return std::unexpected("the Slurm controller does not answer: " +
                           first_line(ping.out.empty() ? ping.err : ping.out));
  return {};
}

struct ActiveJob {
  std::int64_t benchmark_id;
  std::string slurm_id;
  std::string recipe;
  std::chrono::steady_clock::time_point submitted;
  // How far the job's records file has been shown: bytes of whole lines, and
  // their count.
  std::uintmax_t shown_bytes = 0;
  std::int64_t shown_lines = 0;
};

// Slurm's state of a job: squeue while Slurm remembers it, else sacct
// (which answers nothing when accounting is off); "" once Slurm says the job
// is gone. Nothing when neither answered (a busy controller, a time-out): the
// job may well still run, so it is asked about again, never given up.
std::optional<std::string> slurm_state(const std::string& slurm_id) {
  const auto q = ask({"squeue", "-h", "-t", "all", "-j", slurm_id, "-o", "%T"});
  if (q.ok() && !first_line(q.out).empty()) return first_line(q.out);
  const bool gone = q.ok() || q.err.find("Invalid job id") != std::string::npos;
  if (stop_signal() != 0) return std::nullopt;
  const auto a = ask({"sacct", "-n", "-X", "-P", "-j", slurm_id, "-o", "State"});
  if (a.ok() && !first_line(a.out).empty()) return first_line(a.out);
  if (gone) return std::string();
  return std::nullopt;
}

class SlurmRunner final : public Runner {
 public:
  SlurmRunner(const SweepFile& sweep, std::string sweep_path)
      : sweep_(sweep), sweep_path_(std::move(sweep_path)) {
    // A `cancel` before this run stopped the run before; this one goes on.
    std::error_code ec;
    std::filesystem::remove(cancel_marker_path(sweep_.runner.results_dir), ec);
  }

  std::size_t capacity() const override { return sweep_.runner.max_concurrent; }
  std::size_t active() const override { return active_.size(); }

  // Runs a controller that is gone left with a submitted job: the job may
  // still run, so it is waited for, never submitted again. One that ended
  // meanwhile is stored at the first poll.
  std::vector<std::string> adopt(const std::vector<RunRow>& rows) override {
    std::vector<std::string> recipes;
    for (const auto& r : rows) {
      if (r.state != RunState::Running || r.slurm_job_id.empty()) continue;
      active_.push_back(
          {r.benchmark_id, r.slurm_job_id, r.recipe, std::chrono::steady_clock::now()});
      recipes.push_back(r.recipe);
      say("adopted Slurm job " + r.slurm_job_id + " of " + jsonval::escape_controls(r.recipe) +
          " (benchmark " + std::to_string(r.benchmark_id) + "), left by a controller that is gone");
    }
    return recipes;
  }

  // The bars a job reads at its start, on whatever node it runs.
  std::expected<void, std::string> bars_changed(const std::vector<FinishedRun>& runs) override {
    return write_then_rename(incumbents_path(sweep_.runner.results_dir), incumbents_json(runs));
  }

  std::expected<std::string, std::string> submit(const RunTicket& t) override {
    const Recipe& recipe = *t.recipe;
    const ResultFiles files = result_files(sweep_.runner.results_dir, t.benchmark_id);
    // A file left under this id (by a store since removed) is not this
    // run's: a job that never starts has no figures.
    std::error_code gone;
    std::filesystem::remove(files.figures, gone);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string script =
        batch_script({self, "run-one", sweep_path_, "--recipe", recipe.name, "--results",
                      sweep_.runner.results_dir, "--id", std::to_string(t.benchmark_id)});
    if (auto ok = write_then_rename(files.script, script); !ok) return std::unexpected(ok.error());
    const auto r =
        command_output(sbatch_argv(sweep_.runner, slurm_job_name(sweep_.name, recipe.name),
                                   files.job_log, files.script),
                       command_timeout_s);
    // --parsable prints "ID" or "ID;CLUSTER".
    std::string slurm_id = first_line(r.out).substr(0, first_line(r.out).find(';'));
    // The id goes to squeue, scancel and the terminal: only digits are taken.
    const auto digits_only = [](const std::string& id) {
      return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!r.ok() || !digits_only(slurm_id)) {
      // An sbatch that did not answer in time may still have queued the job,
      // which would then run unfollowed beside the one the next run submits:
      // it is found by its script, which names this run alone.
      std::optional<std::string> queued;
      if (r.started && r.wait_status == -1) {
        const auto q = ask(squeue_commands_argv(slurm_job_name(sweep_.name, recipe.name)));
        if (q.ok()) queued = job_of_script(q.out, files.script);
      }
      if (!queued) return std::unexpected("sbatch: " + first_line(r.err + r.out));
      say("sbatch did not answer in time, but it queued Slurm job " + *queued);
      slurm_id = *queued;
    }
    say("recipe " + std::to_string(t.position) + " of " + std::to_string(t.recipes) +
        " submitted: " + jsonval::escape_controls(recipe.name) + " (benchmark " +
        std::to_string(t.benchmark_id) + ", Slurm job " + slurm_id + ")");
    active_.push_back({t.benchmark_id, slurm_id, recipe.name, std::chrono::steady_clock::now()});
    return slurm_id;
  }

  void cancel(std::int64_t benchmark_id) override {
    const auto job = std::ranges::find(active_, benchmark_id, &ActiveJob::benchmark_id);
    if (job == active_.end()) return;
    command_output({"scancel", job->slurm_id}, command_timeout_s);
    active_.erase(job);
  }

  std::expected<std::vector<RunOutcome>, std::string> poll(const RecordSink& records) override {
    std::vector<RunOutcome> ended;
    pollfd p{stop_fd(), POLLIN, 0};
    ::poll(&p, stop_fd() >= 0 ? 1 : 0, poll_interval_ms);
    for (std::size_t i = 0; i < active_.size();) {
      if (stop_signal() != 0) break;
      show_new_points(active_[i]);
      const auto state = slurm_state(active_[i].slurm_id);
      if (!state || slurm_job_active(*state)) {
        ++i;
        continue;
      }
      auto outcome = ingest(active_[i], *state, records);
      if (!outcome) return std::unexpected(outcome.error());
      ended.push_back(std::move(*outcome));
      active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return ended;
  }

  // `cancel` leaves its mark before it cancels the jobs it finds in the
  // store; a job submitted while it read the store is cancelled here.
  bool cancelled() override {
    if (cancelled_ || !std::filesystem::exists(cancel_marker_path(sweep_.runner.results_dir)))
      return cancelled_;
    cancelled_ = true;
    for (const auto& job : active_) command_output({"scancel", job.slurm_id}, command_timeout_s);
    say("the sweep was cancelled: nothing more is submitted");
    return true;
  }

  std::vector<RunOutcome> stop(int sig) override {
    // One scancel for every job: a slow Slurm is waited on once.
    std::vector<std::string> scancel{"scancel"};
    std::vector<RunOutcome> out;
    for (const auto& job : active_) {
      scancel.push_back(job.slurm_id);
      // As far as the job wrote them: a cancelled run's figures tell how far it came.
      out.push_back(
          {.benchmark_id = job.benchmark_id,
           .recipe = job.recipe,
           .end = {.state = RunState::Cancelled,
                   .note = "cancelled by signal " + std::to_string(sig) + " to the controller"},
           .figures =
               read_figures(result_files(sweep_.runner.results_dir, job.benchmark_id).figures,
                            environment_secrets())});
    }
    if (!active_.empty()) command_output(scancel, command_timeout_s);
    say("cancelled " + std::to_string(active_.size()) + " Slurm job(s)");
    active_.clear();
    return out;
  }

 private:
  // The point lines of records the job wrote since the last look, as the
  // local runner shows them. The job appends whole lines to ID.jsonl.part
  // and renames it when done; lines shown here are not shown again.
  void show_new_points(ActiveJob& job) {
    const ResultFiles files = result_files(sweep_.runner.results_dir, job.benchmark_id);
    // What a node writes is read as every other result file is: never
    // through a link, and a bounded amount per look.
    const std::string text =
        read_range(files.records + ".part", job.shown_bytes, points_read_per_look).value_or("");
    std::string_view rest = text;
    for (auto nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
      const std::string_view line = rest.substr(0, nl);
      rest.remove_prefix(nl + 1);
      job.shown_bytes += line.size() + 1;
      ++job.shown_lines;
      if (auto p = point_line(line)) protocol::write_diagnostic(*p);
    }
    // A line longer than one look is no point record: skip what was read of it.
    if (rest.size() == points_read_per_look) job.shown_bytes += rest.size();
  }

  std::expected<RunOutcome, std::string> ingest(const ActiveJob& job, const std::string& state,
                                                const RecordSink& records) {
    const ResultFiles files = result_files(sweep_.runner.results_dir, job.benchmark_id);
    RunOutcome out{.benchmark_id = job.benchmark_id, .recipe = job.recipe};
    out.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - job.submitted).count();
    const auto verdict_text = read_whole(files.verdict, verdict_max_bytes);
    auto verdict = verdict_text
                       ? parse_verdict(*verdict_text)
                       : std::expected<JobVerdict, std::string>(std::unexpected(
                             missing(files.verdict) ? std::string() : verdict_text.error()));
    const std::string log = read_tail(files.job_log, job_log_tail_bytes).value_or("");
    // A job killed at its time limit would be killed there again: that is
    // a verdict on the recipe, not an interruption to run again.
    const bool timed_out = slurm_timed_out(state, log, job.slurm_id);
    const std::string slurm_end = timed_out ? "TIMEOUT" : state.empty() ? "UNKNOWN" : state;
    out.figures = read_figures(files.figures, environment_secrets());
    RunEnd& end = out.end;
    if (verdict) {
      if (auto lines = read_whole(files.records, records_max_bytes)) {
        std::istringstream in(*lines);
        std::int64_t seq = 0;
        for (std::string line; std::getline(in, line); ++seq) {
          if (auto ok = records(job.benchmark_id, line); !ok) return std::unexpected(ok.error());
          if (auto r = result_record(line)) out.result = std::move(r);
          if (seq >= job.shown_lines)
            if (auto p = point_line(line)) protocol::write_diagnostic(*p);
        }
      }
      out.bar_used = verdict->bar;
      end = settle_verdict(verdict->end, out.result);
      if (timed_out && unfinished(end.state)) {
        end.state = RunState::Failed;
        end.note = "Slurm job " + job.slurm_id + " ended TIMEOUT at its time limit" +
                   (end.note.empty() ? "" : "; " + end.note);
      } else if (state.starts_with("CANCELLED")) {
        // A job Slurm cancelled stopped on the signal Slurm sent it.
        end.state = RunState::Cancelled;
        end.note = "Slurm job " + job.slurm_id + " was cancelled";
      }
    } else {
      end.state = timed_out ? RunState::Failed : slurm_failure_state(state);
      end.note = "Slurm job " + job.slurm_id + " ended " + slurm_end + " without a verdict";
      if (!verdict.error().empty()) end.note += " (" + verdict.error() + ")";
      if (!log.empty()) {
        std::string tail = tail_lines(log, 5, 1024);
        for (auto& c : tail)
          if (c == '\n') c = '|';
        end.note += ": " + tail;
      }
    }
    say("Slurm job " + job.slurm_id + " ended" + (timed_out ? " TIMEOUT" : ""));
    return out;
  }

  const SweepFile& sweep_;
  std::string sweep_path_;
  std::vector<ActiveJob> active_;
  bool cancelled_ = false;
};

}  // namespace

int run_slurm(const SweepFile& sweep, const std::vector<Recipe>& recipes, Store& store,
              const std::string& sweep_path) {
  if (auto ok = check_slurm(); !ok) return controller_error(ok.error());
  std::error_code ec;
  std::filesystem::create_directories(sweep.runner.results_dir, ec);
  if (ec) return controller_error("cannot make " + sweep.runner.results_dir + ": " + ec.message());
  SlurmRunner runner(sweep, std::filesystem::absolute(sweep_path).string());
  return run_sweep(sweep, recipes, store, runner);
}

int cancel_slurm(const SweepFile& sweep) {
  if (auto ok = check_slurm(); !ok) return controller_error(ok.error());
  if (sweep.runner.results_dir.empty())
    return controller_error("runner.resultsDir is required for the slurm runner");
  // First the mark, so a running controller submits nothing more and cancels
  // a job it submits while the store is read here.
  const std::string& dir = sweep.runner.results_dir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (auto ok = write_then_rename(cancel_marker_path(dir), "cancelled\n"); !ok)
    return controller_error(ok.error());
  // A sweep that never ran has no store and no jobs; looking makes none.
  std::vector<RunRow> rows;
  if (std::filesystem::exists(sweep.store)) {
    auto store = Store::open(sweep.store);
    if (!store) return controller_error(store.error());
    auto found = store->runs(sweep.name);
    if (!found) return controller_error(found.error());
    rows = std::move(*found);
  }
  // The ids recorded at submission, never job names: a name is chosen by
  // whoever writes the sweep file and may begin with ours.
  int cancelled = 0;
  for (const auto& row : rows) {
    if (row.state != RunState::Running || row.slurm_job_id.empty()) continue;
    const auto r = command_output({"scancel", row.slurm_job_id}, command_timeout_s);
    // A job that ended meanwhile is no fault.
    const bool gone = r.err.find("Invalid job id") != std::string::npos ||
                      r.err.find("already completing or completed") != std::string::npos;
    if (!r.ok() && !gone)
      return controller_error("scancel " + row.slurm_job_id + ": " + first_line(r.err));
    if (r.ok() && !gone) ++cancelled;
  }
  say("cancelled " + std::to_string(cancelled) + " Slurm job(s) of " +
      jsonval::escape_controls(sweep.name));
  return 0;
}

}  // namespace sweep
