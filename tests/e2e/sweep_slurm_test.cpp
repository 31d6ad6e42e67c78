// Sweeps through a real one-node Slurm (munged, slurmctld and slurmd on
// localhost, started by the test): a job sbatch refuses, the three-recipe
// sweep with one recipe dominated, cancelling by command (beside a sweep
// whose name begins with ours) and by SIGINT, a job killed at its time
// limit, a controller restarted while its job runs, and a Slurm that is not
// there. One test holds the cluster, so no two ever run at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/sweep_support.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "sweep/store/store.hpp"

namespace {

using namespace std::chrono_literals;
using sweep_e2e::Controller;
using sweep_e2e::wait_for;
using test_support::TempDir;

std::string slurm_script() { return test_support::source_root() + "/scripts/slurm_one_node.sh"; }

// A Slurm client by its path, since tests start programs without a PATH search.
std::string slurm_tool(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
  for (std::string dir; std::getline(path, dir, ':');)
    if (std::filesystem::exists(dir + "/" + name)) return dir + "/" + name;
  return "/usr/bin/" + name;
}

bool have_slurm() {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/"})
    if (std::filesystem::exists(std::string(dir) + "slurmctld")) return true;
  return false;
}

// The cluster: started in the constructor, always stopped in the destructor.
class OneNodeSlurm {
 public:
  explicit OneNodeSlurm(const std::filesystem::path& dir) : dir_(dir.string()) {
    const auto r = test_support::run_process({"/bin/sh", slurm_script(), "start", dir_}, {}, 60s);
    started_ = r.exit_code == 0;
    error_ = r.err;
    conf_ = "SLURM_CONF=" + dir_ + "/slurm.conf";
  }
  ~OneNodeSlurm() { test_support::run_process({"/bin/sh", slurm_script(), "stop", dir_}, {}, 30s); }
  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  const std::string& conf() const { return conf_; }

 private:
  std::string dir_;
  std::string conf_;
  bool started_ = false;
  std::string error_;
};

std::string sweep_text(const std::string& recipes, const std::string& runner,
                       const std::string& name = "slurm-sim") {
  return sweep_e2e::sweep_text(name, recipes,
                               R"(, "runner": {"kind": "slurm", "cpusPerRecipe": 1, )"
                               R"("timeLimitMin": 5, "resultsDir": "results", )" +
                                   runner + "}");
}

std::vector<sweep::RunRow> rows_of(const std::string& store) {
  return sweep_e2e::rows_of(store, "slurm-sim");
}

// Slurm jobs in the given state whose names begin with `prefix`, as squeue
// lists them.
std::size_t jobs_in(const std::string& conf, const char* state,
                    const std::string& prefix = "morvane:slurm-sim:") {
  const auto r =
      test_support::run_process({slurm_tool("squeue"), "-h", "-t", state, "-o", "%j"}, {conf}, 30s);
  std::size_t n = 0;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) n += line.starts_with(prefix);
  return n;
}

// The id of the running job named `name`, or "".
std::string job_id(const std::string& conf, const std::string& name) {
  const auto r = test_support::run_process(
      {slurm_tool("squeue"), "-h", "-t", "RUNNING", "-o", "%i %j"}, {conf}, 30s);
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.ends_with(" " + name)) return line.substr(0, line.find(' '));
  return "";
}

std::string last_line(std::string text) {
  while (text.ends_with('\n')) text.pop_back();
  return text.substr(text.rfind('\n') + 1);  // npos + 1 is 0
}

TEST(SweepSlurm, WithoutSbatchOrAControllerNothingIsSubmitted) {
  TempDir dir;
  const std::string sweep = dir.write(
      "s.json", sweep_text(R"([{"name": "a", "params": {"itl": 1}}])", R"("maxConcurrent": 1)"));
  const auto no_sbatch =
      test_support::run_process({MORVANE_SWEEP_BIN, "run", sweep}, {"PATH=/nonexistent"}, 30s);
  EXPECT_EQ(no_sbatch.exit_code, 1);
  EXPECT_EQ(no_sbatch.err,
            "[sweep] error: no sbatch on the PATH (sbatch: No such file or directory)\n");
  EXPECT_TRUE(rows_of((dir.path() / "s.db").string()).empty());
}

TEST(SweepSlurm, OneNodeClusterRunsPrunesAndCancels) {
  if (!have_slurm() && std::getenv("CI") == nullptr)
    GTEST_SKIP() << "slurm-wlm is not installed (scripts/install-deps.sh test installs it)";
  ASSERT_EQ(::geteuid(), 0u) << "the one-node Slurm needs root";
  TempDir dir;
  // The daemons run as the slurm and munge users, who must reach their files.
  namespace fs = std::filesystem;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const auto cluster_dir = dir.path() / "cluster";
  std::filesystem::create_directories(cluster_dir);
  OneNodeSlurm slurm(cluster_dir);
  ASSERT_TRUE(slurm.started()) << slurm.error();
  const std::vector<std::string> env{slurm.conf()};

  // A job sbatch refuses is no verdict on its recipe: the row is left to run
  // again, and the controller exits 1 naming it.
  {
    const std::string sweep =
        dir.write("refused/s.json",
                  sweep_text(R"([{"name": "a", "params": {"itl": 1}}])",
                             R"("maxConcurrent": 1, "sbatchArgs": ["--partition=nowhere"])"));
    const auto run = test_support::run_process({MORVANE_SWEEP_BIN, "run", sweep}, env, 60s);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(last_line(run.err),
              "[sweep] error: 1 of 1 recipe(s) have no verdict (a); run again to run them");
    const auto rows = rows_of((dir.path() / "refused/s.db").string());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, sweep::RunState::Interrupted);
    EXPECT_TRUE(rows[0].note.starts_with("not submitted: sbatch: ")) << rows[0].note;
  }

  // An sbatch that queues the job but does not answer in time: the job is
  // found by its script and followed, not left to run beside a second one.
  {
    const std::string wrapper =
        dir.write("slow-sbatch/sbatch", "#!/bin/sh\n\"" + slurm_tool("sbatch") +
                                            "\" \"$@\"\n"
                                            "case \"$*\" in *--parsable*) "
                                            "exec sleep 60;; esac\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const std::string sweep =
        dir.write("slow-sbatch/s.json",
                  sweep_text(R"([{"name": "a", "params": {"itl": 1}}])", R"("maxConcurrent": 1)"));
    const std::string path = "PATH=" + (dir.path() / "slow-sbatch").string() + ":" +
                             std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
    const auto run =
        test_support::run_process({MORVANE_SWEEP_BIN, "run", sweep}, {slurm.conf(), path}, 150s);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("[sweep] sbatch did not answer in time, but it queued Slurm job "),
              std::string::npos)
        << run.err;
    const auto rows = rows_of((dir.path() / "slow-sbatch/s.db").string());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, sweep::RunState::Ok) << rows[0].note;
    EXPECT_FALSE(rows[0].slurm_job_id.empty());
  }

  // Three recipes, one at a time: the slow one loses to the first.
  {
    const std::string sweep =
        dir.write("three/s.json", sweep_text(R"([{"name": "fast", "params": {"itl": 1}},
                                       {"name": "slow", "params": {"itl": 6}},
                                       {"name": "fast-again", "params": {"itl": 1}}])",
                                             R"("maxConcurrent": 1)"));
    const auto run = test_support::run_process({MORVANE_SWEEP_BIN, "run", sweep}, env, 150s);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The points the jobs measured show on the controller as they would locally.
    EXPECT_NE(run.err.find("[sweep] point c=1 "), std::string::npos) << run.err;
    const auto rows = rows_of((dir.path() / "three/s.db").string());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].state, sweep::RunState::Ok);
    EXPECT_EQ(rows[1].state, sweep::RunState::Dominated) << rows[1].note;
    EXPECT_EQ(rows[1].bar_metric, "itl_p50_ms");
    EXPECT_EQ(rows[1].incumbent_benchmark_id, rows[0].benchmark_id);
    EXPECT_NE(rows[2].state, sweep::RunState::Failed) << rows[2].note;
    auto store = sweep::Store::open((dir.path() / "three/s.db").string());
    const auto records = store->records(rows[1].benchmark_id).value();
    ASSERT_FALSE(records.empty());
    EXPECT_NE(records.back().find(R"("status":"dominated")"), std::string::npos);
  }

  // `cancel` cancels the sweep's job, and the sweep submits nothing more;
  // a sweep whose name begins with ours keeps its job.
  {
    const std::string sweep =
        dir.write("cancel/s.json", sweep_text(R"([{"name": "long", "params": {"itl": 30}},
                                        {"name": "next", "params": {"itl": 30}}])",
                                              R"("maxConcurrent": 1)"));
    const std::string neighbour =
        dir.write("neighbour/s.json", sweep_text(R"([{"name": "long", "params": {"itl": 30}}])",
                                                 R"("maxConcurrent": 1)", "slurm-sim:x"));
    Controller controller(sweep, (dir.path() / "cancel/err").string(), env);
    Controller other(neighbour, (dir.path() / "neighbour/err").string(), env);
    ASSERT_TRUE(wait_for([&] { return jobs_in(slurm.conf(), "RUNNING") == 2; }));
    const auto cancel = test_support::run_process({MORVANE_SWEEP_BIN, "cancel", sweep}, env, 30s);
    EXPECT_EQ(cancel.exit_code, 0) << cancel.err;
    const int status = controller.wait();
    const std::string err = sweep_e2e::read_file(dir.path() / "cancel/err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
    EXPECT_EQ(last_line(err),
              "[sweep] error: the sweep was cancelled; 2 of 2 recipe(s) have no verdict (long, "
              "next); run again to run them");
    const auto rows = rows_of((dir.path() / "cancel/s.db").string());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, sweep::RunState::Cancelled) << rows[0].note;
    EXPECT_EQ(jobs_in(slurm.conf(), "PENDING,RUNNING", "morvane:slurm-sim:x:"), 1u);
    other.signal(SIGINT);
    other.wait();
    EXPECT_TRUE(wait_for(
        [&] { return jobs_in(slurm.conf(), "PENDING,RUNNING", "morvane:slurm-sim:x:") == 0; },
        30s));
  }

  // SIGINT to the controller cancels its jobs too.
  {
    const std::string sweep =
        dir.write("sigint/s.json", sweep_text(R"([{"name": "a", "params": {"itl": 30}},
                                        {"name": "b", "params": {"itl": 30}}])",
                                              R"("maxConcurrent": 2)"));
    Controller controller(sweep, (dir.path() / "sigint/err").string(), env);
    ASSERT_TRUE(wait_for([&] { return jobs_in(slurm.conf(), "PENDING,RUNNING") == 2; }));
    controller.signal(SIGINT);
    const int status = controller.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130);
    EXPECT_TRUE(wait_for([&] { return jobs_in(slurm.conf(), "PENDING,RUNNING") == 0; }, 30s));
    const auto rows = rows_of((dir.path() / "sigint/s.db").string());
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) EXPECT_EQ(r.state, sweep::RunState::Cancelled);
  }

  // A job Slurm kills at its time limit failed: the next run leaves it be.
  // The limit is brought to now once the job runs (Slurm counts limits in
  // minutes); Slurm enforces it within its 30 s check.
  {
    const std::string sweep = dir.write(
        "timeout/s.json",
        sweep_text(R"([{"name": "long", "params": {"itl": 200}}])", R"("maxConcurrent": 1)"));
    Controller controller(sweep, (dir.path() / "timeout/err").string(), env);
    std::string job;
    ASSERT_TRUE(wait_for([&] {
      job = job_id(slurm.conf(), "morvane:slurm-sim:long");
      return !job.empty();
    }));
    // Refused ("Invalid time") within the second the job started.
    std::string refusal;
    ASSERT_TRUE(wait_for(
        [&] {
          const auto update = test_support::run_process(
              {slurm_tool("scontrol"), "update", "JobId=" + job, "EndTime=now"}, env, 30s);
          refusal = update.err;
          return update.exit_code == 0;
        },
        30s))
        << refusal;
    const int status = controller.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << sweep_e2e::read_file(dir.path() / "timeout/err");
    auto rows = rows_of((dir.path() / "timeout/s.db").string());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, sweep::RunState::Failed);
    EXPECT_NE(rows[0].note.find("TIMEOUT"), std::string::npos) << rows[0].note;
    const auto again = test_support::run_process({MORVANE_SWEEP_BIN, "run", sweep}, env, 60s);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(rows_of((dir.path() / "timeout/s.db").string()).size(), 1u);
  }

  // A controller started again while its job runs waits for that job.
  {
    const std::string sweep = dir.write(
        "restart/s.json",
        sweep_text(R"([{"name": "quick", "params": {"itl": 1}}])", R"("maxConcurrent": 1)"));
    {
      Controller first(sweep, (dir.path() / "restart/err1").string(), env);
      ASSERT_TRUE(wait_for([&] { return jobs_in(slurm.conf(), "RUNNING") == 1; }));
      first.signal(SIGKILL);
      first.wait();
    }
    const auto run = test_support::run_process({MORVANE_SWEEP_BIN, "run", sweep}, env, 120s);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("[sweep] adopted Slurm job "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(" submitted: "), std::string::npos) << run.err;
    const auto rows = rows_of((dir.path() / "restart/s.db").string());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, sweep::RunState::Ok) << rows[0].note;
  }
}

}  // namespace
