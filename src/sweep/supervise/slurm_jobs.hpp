#pragma once
// What the Slurm runner says to Slurm and how it reads Slurm's answers.
// Pure: the runner runs the commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sweep/plan/run_state.hpp"
#include "sweep/plan/sweep_file.hpp"

namespace sweep {

// "morvane:SWEEP:RECIPE", how a sweep's jobs are found again.
std::string slurm_job_name(const std::string& sweep, const std::string& recipe);

// The sbatch command line of one recipe's job.
std::vector<std::string> sbatch_argv(const RunnerSpec& runner, const std::string& job_name,
                                     const std::string& output_path,
                                     const std::string& script_path);

// A batch script that execs `argv`, every word quoted for the shell.
std::string batch_script(const std::vector<std::string>& argv);

// The squeue command that lists the jobs named `job_name` as "ID COMMAND"
// lines.
std::vector<std::string> squeue_commands_argv(const std::string& job_name);

// The id of the job whose command is `script` in such squeue output: a
// batch script names one run alone. Nothing when none is, or when the id is
// not all digits.
std::optional<std::string> job_of_script(const std::string& squeue_out, const std::string& script);

// Whether Slurm still has the job queued or running.
bool slurm_job_active(const std::string& state);

// The row state of a job that ended without a verdict file: "cancelled"
// for CANCELLED, "interrupted" when the cluster failed it (NODE_FAIL,
// BOOT_FAIL, PREEMPTED), else "failed".
RunState slurm_failure_state(const std::string& state);

// Whether Slurm ended job `slurm_id` at its time limit: its state says
// TIMEOUT, or, when the state is CANCELLED (as a busy Slurm may report such
// a job) or unknown (neither squeue nor sacct remembers the job), its output
// file carries slurmstepd's own line for that job, "slurmstepd: error: ***
// JOB ID ON NODE CANCELLED AT TIME DUE TO TIME LIMIT ***". A line the job
// printed itself never starts so.
bool slurm_timed_out(const std::string& state, const std::string& job_log,
                     const std::string& slurm_id);

// Files of run `id` in the results directory.
struct ResultFiles {
  std::string records;  // the record lines, renamed into place when complete
  std::string verdict;  // how the run ended, renamed into place last
  std::string engine_log;
  std::string job_file;   // the harness's job
  std::string bench_log;  // the harness's standard error
  std::string job_log;    // the batch job's own output
  std::string script;
  std::string figures;  // the harness's figures file
};
ResultFiles result_files(const std::string& dir, std::int64_t id);
// Where the controller keeps the runs that set bars.
std::string incumbents_path(const std::string& dir);
// Made by `cancel`: the controller submits nothing more while it is there.
std::string cancel_marker_path(const std::string& dir);

}  // namespace sweep
