/*
 * Pins the text that passes between the sweep and Slurm, and the JSON that carries results in
 * files. On the way out these are the sbatch words and the batch script; on the way back the job
 * states, a listing of queued jobs and the job log, which together decide how a run's row ends.
 * The last test writes a verdict and a list of finished runs as JSON and reads both back. Each
 * test hands literal values to the functions and compares what they return, so no job is
 * submitted.
 */
#include "sweep/supervise/slurm_jobs.hpp"

#include <gtest/gtest.h>

#include "sweep/plan/results_exchange.hpp"

namespace {

TEST(SlurmJobs, SbatchAsksForTheRecipesShareOfTheNode) {
  sweep::RunnerSpec r;
  r.partition = "gpu";
  r.gpus_per_recipe = 2;
  r.cpus_per_recipe = 8;
  r.time_limit_min = 120;
  r.sbatch_args = {"--exclusive"};
  // The whole vector is compared, so order counts: the recipe's own sbatch_args come after the
  // built options, where they can add to them, and the script comes last, since sbatch takes words
  // after the script as the script's arguments.
  EXPECT_EQ(
      sweep::sbatch_argv(r, "morvane:s:a", "/r/1.slurm.log", "/r/1.sbatch"),
      (std::vector<std::string>{"sbatch", "--parsable", "--job-name=morvane:s:a",
                                "--output=/r/1.slurm.log", "--cpus-per-task=8", "--time=120",
                                "--partition=gpu", "--gres=gpu:2", "--exclusive", "/r/1.sbatch"}));
  r.partition.clear();
  r.gpus_per_recipe = 0;
  r.sbatch_args.clear();
  // Seven words are left: sbatch, --parsable, the job name, the output, the cpus, the time and the
  // script. An empty partition or zero gpus drops its option whole rather than passing it with no
  // value.
  EXPECT_EQ(sweep::sbatch_argv(r, "n", "o", "s").size(), 7u);  // no partition, no gres
}

TEST(SlurmJobs, TheBatchScriptQuotesEveryWord) {
  // Inside single quotes the shell expands nothing, but a single quote cannot stand there itself.
  // So the one in "it's" closes the quoting, is written as \' and opens it again. With exec the
  // program takes the shell's place, so its exit status is the job's.
  EXPECT_EQ(sweep::batch_script({"/usr/bin/morvane-sweep", "run-one", "it's a name"}),
            "#!/bin/sh\nexec '/usr/bin/morvane-sweep' 'run-one' 'it'\\''s a name'\n");
}

TEST(SlurmJobs, SlurmStatesMapToRowStates) {
  for (const char* s : {"PENDING", "RUNNING", "COMPLETING"})
    EXPECT_TRUE(sweep::slurm_job_active(s));
  // The empty state counts as not active, so a job with no known state is not waited for.
  for (const char* s : {"COMPLETED", "FAILED", "TIMEOUT", "CANCELLED", ""})
    EXPECT_FALSE(sweep::slurm_job_active(s));
  struct Case {
    const char* slurm;
    sweep::RunState row;
  };
  using enum sweep::RunState;
  // "CANCELLED by 0" has more text after the state word, so comparing the whole string with
  // CANCELLED would miss it. An empty state becomes Failed, not Interrupted: it is not taken for a
  // fault of the cluster.
  for (const auto& c : std::vector<Case>{{"CANCELLED by 0", Cancelled},
                                         {"FAILED", Failed},
                                         {"TIMEOUT", Failed},
                                         {"OUT_OF_MEMORY", Failed},
                                         {"", Failed},
                                         // The cluster's failures run the recipe again.
                                         {"NODE_FAIL", Interrupted},
                                         {"BOOT_FAIL", Interrupted},
                                         {"PREEMPTED", Interrupted}})
    EXPECT_EQ(sweep::slurm_failure_state(c.slurm), c.row) << c.slurm;
}

// A job queued by an sbatch that timed out is found by its script alone:
// not by a name, which anyone may give a job.
TEST(SlurmJobs, AJobIsFoundByItsScriptAlone) {
  const std::string script = "/shared/results/7.sbatch";
  struct Case {
    const char* what;
    std::string squeue;
    std::optional<std::string> id;
  };
  // Each line is a job id, a space and a script path. The path must match to its end, so
  // 7.sbatch.old is not 7.sbatch, and an id such as x1 is turned down even beside the right path.
  for (const auto& c : std::vector<Case>{
           {"found", "12 /shared/results/6.sbatch\n13 /shared/results/7.sbatch\n", "13"},
           {"another_run", "12 /shared/results/6.sbatch\n", std::nullopt},
           {"a_longer_path", "14 /shared/results/7.sbatch.old\n", std::nullopt},
           {"forged_id", "x1 /shared/results/7.sbatch\n", std::nullopt},
           {"last_line_without_newline", "15 /shared/results/7.sbatch", "15"},
           {"nothing", "", std::nullopt}})
    EXPECT_EQ(sweep::job_of_script(c.squeue, script), c.id) << c.what;
}

TEST(SlurmJobs, ATimeLimitIsReadFromTheStateOrElseFromTheJobLog) {
  const std::string limit_line =
      "slurmstepd: error: *** JOB 7 ON localhost CANCELLED AT 2026-12-18T01:00:00 DUE TO TIME "
      "LIMIT ***\n";
  struct Case {
    const char* state;
    std::string log;
    bool timed_out;
  };
  // The log is asked only where the state leaves room for doubt, as with an empty state or
  // CANCELLED. The line must name the job asked about: limit_line speaks of JOB 7 and counts for
  // "7", while the same line for JOB 8 does not.
  for (const auto& c : std::vector<Case>{
           {"TIMEOUT", "", true},
           {"", limit_line, true},
           // A busy Slurm may call a job it ended at its limit cancelled.
           {"CANCELLED", "[sweep] a (benchmark 7) on this node\n" + limit_line, true},
           {"", "[sweep] a (benchmark 7) on this node\n", false},
           // Slurm's word wins over a line the job printed itself.
           {"COMPLETED", limit_line, false},
           {"CANCELLED by 0", "", false},
           // The line is slurmstepd's own, for this job.
           {"CANCELLED", "[sweep] x DUE TO TIME LIMIT *** on this node\n", false},
           {"",
            "slurmstepd: error: *** JOB 8 ON localhost CANCELLED AT 2026-12-18T01:00:00 DUE "
            "TO TIME LIMIT ***\n",
            false}})
    EXPECT_EQ(sweep::slurm_timed_out(c.state, c.log, "7"), c.timed_out)
        << c.state << " / " << c.log;
}

TEST(ResultsExchange, VerdictsAndIncumbentsSurviveTheFile) {
  sweep::JobVerdict v;
  v.end = {.state = sweep::RunState::Dominated,
           .bench_version = "bench-v2:x",
           .exit_status = 0,
           .columns = R"({"a":1})",
           .engine_log_tail = "engine said hi",
           .stderr_text = "[bench] x\n"};
  v.bar = sweep::Bar{"itl_p50_ms", 1.5, 3};
  const auto back = sweep::parse_verdict(sweep::verdict_json(v));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->end.state, sweep::RunState::Dominated);
  EXPECT_EQ(back->end.columns, R"({"a":1})");
  EXPECT_EQ(back->end.exit_status, 0);
  EXPECT_EQ(back->end.stderr_text, "[bench] x\n");
  ASSERT_TRUE(back->bar);
  EXPECT_EQ(back->bar->incumbent, 3);
  // JSON cut off midway, as in a half-written file, gives an error and not a partly filled
  // verdict.
  EXPECT_FALSE(sweep::parse_verdict("{\"state\":"));

  const std::vector<sweep::FinishedRun> runs{
      {1, sweep::RunState::Ok, "interactive", boost::json::object{{"itl_p50_ms", 2.0}}, ""},
      {2, sweep::RunState::Failed, "interactive", {}, ""}};
  const auto read = sweep::parse_incumbents(sweep::incumbents_json(runs));
  ASSERT_EQ(read.size(), 1u);  // only ok runs set bars
  EXPECT_EQ(read[0].benchmark_id, 1);
  // The one incumbent left has itl_p50_ms 2.0, and the bar takes that number as it is, with no
  // margin applied here.
  EXPECT_EQ(sweep::choose_bar("interactive", "", read)->value, 2.0);
}

}  // namespace
