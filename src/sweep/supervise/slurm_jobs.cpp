/*
 * Builds the command lines, batch script and file paths the Slurm runner works with, and reads
 * back what Slurm prints. Nothing here runs a command or touches a file: text and settings go in,
 * strings or states come out, and no state is kept between calls. Submission and lookup must agree
 * on the job name and script path, because a job whose id was lost is found again by both.
 */
#include "sweep/supervise/slurm_jobs.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

namespace sweep {

std::string slurm_job_name(const std::string& sweep, const std::string& recipe) {
  return "morvane:" + sweep + ":" + recipe;
}

std::vector<std::string> sbatch_argv(const RunnerSpec& runner, const std::string& job_name,
                                     const std::string& output_path,
                                     const std::string& script_path) {
  std::vector<std::string> argv{"sbatch",
                                "--parsable",
                                "--job-name=" + job_name,
                                "--output=" + output_path,
                                "--cpus-per-task=" + std::to_string(runner.cpus_per_recipe),
                                "--time=" + std::to_string(runner.time_limit_min)};
  if (!runner.partition.empty()) argv.push_back("--partition=" + runner.partition);
  if (runner.gpus_per_recipe > 0)
    argv.push_back("--gres=gpu:" + std::to_string(runner.gpus_per_recipe));
  // Extra arguments go before the script path, since sbatch hands whatever follows the script to
  // the script itself.
  argv.insert(argv.end(), runner.sbatch_args.begin(), runner.sbatch_args.end());
  argv.push_back(script_path);
  return argv;
}

std::string batch_script(const std::vector<std::string>& argv) {
  std::string out = "#!/bin/sh\nexec";
  for (const auto& word : argv) {
    out += " '";
    // A single quote closes the quoted word, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out + "\n";
}

std::vector<std::string> squeue_commands_argv(const std::string& job_name) {
  return {"squeue", "-h", "-t", "all", "-n", job_name, "-o", "%i %o"};
}

std::optional<std::string> job_of_script(const std::string& squeue_out, const std::string& script) {
  std::size_t at = 0;
  while (at < squeue_out.size()) {
    auto nl = squeue_out.find('\n', at);
    if (nl == std::string::npos) nl = squeue_out.size();
    const std::string_view line(squeue_out.data() + at, nl - at);
    // Moved on before the checks below, so a skipped line cannot stall the loop.
    at = nl + 1;
    const auto sp = line.find(' ');
    // Splits at the first space only, so a script path with spaces still compares whole.
    if (sp == std::string_view::npos || sp == 0 || line.substr(sp + 1) != script) continue;
    const auto id = line.substr(0, sp);
    if (std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; }))
      return std::string(id);
  }
  return std::nullopt;
}

bool slurm_job_active(const std::string& state) {
  static constexpr std::array<std::string_view, 11> active{
      "PENDING",     "RUNNING",      "CONFIGURING", "COMPLETING", "SUSPENDED", "REQUEUED",
      "REQUEUE_FED", "REQUEUE_HOLD", "RESIZING",    "SIGNALING",  "STAGE_OUT"};
  // Whole-word match: an empty or unlisted state counts as ended, and poll then ingests the job
  // and drops it.
  for (const auto a : active)
    if (state == a) return true;
  return false;
}

RunState slurm_failure_state(const std::string& state) {
  // A prefix match, because sacct may print "CANCELLED by UID".
  if (state.starts_with("CANCELLED")) return RunState::Cancelled;
  // The cluster failed the job, not the recipe: it runs again.
  for (const char* cluster : {"NODE_FAIL", "BOOT_FAIL", "PREEMPTED"})
    if (state.starts_with(cluster)) return RunState::Interrupted;
  return RunState::Failed;
}

bool slurm_timed_out(const std::string& state, const std::string& job_log,
                     const std::string& slurm_id) {
  if (state.starts_with("TIMEOUT")) return true;
  // Any other known state, such as COMPLETED, settles it without reading the log.
  if (!state.empty() && !state.starts_with("CANCELLED")) return false;
  // The " ON " after the id keeps job 12 from matching a line about job 123.
  const std::string head = "slurmstepd: error: *** JOB " + slurm_id + " ON ";
  std::size_t at = 0;
  while (at < job_log.size()) {
    auto nl = job_log.find('\n', at);
    if (nl == std::string::npos) nl = job_log.size();
    const std::string_view line(job_log.data() + at, nl - at);
    at = nl + 1;
    if (line.starts_with(head) && line.ends_with(" DUE TO TIME LIMIT ***")) return true;
  }
  return false;
}

ResultFiles result_files(const std::string& dir, std::int64_t id) {
  const std::filesystem::path d(dir);
  const std::string base = std::to_string(id);
  // Filled by position, so the order must follow the fields of ResultFiles; all are strings, and a
  // swap would still compile. Run 7's records are 7.jsonl.
  return {(d / (base + ".jsonl")).string(),      (d / (base + ".verdict.json")).string(),
          (d / (base + ".engine.log")).string(), (d / (base + ".job.json")).string(),
          (d / (base + ".bench.log")).string(),  (d / (base + ".slurm.log")).string(),
          (d / (base + ".sbatch")).string(),     (d / (base + ".figures.jsonl")).string()};
}

std::string incumbents_path(const std::string& dir) {
  return (std::filesystem::path(dir) / "incumbents.json").string();
}

std::string cancel_marker_path(const std::string& dir) {
  return (std::filesystem::path(dir) / "cancelled").string();
}

}  // namespace sweep
