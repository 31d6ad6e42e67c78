#pragma once
// The sweep store: one SQLite file (WAL) holding every run of every sweep
// written to it and every record line of each run. Table and column names
// are read by users with sqlite3, so they do not change.
//
//   runs(benchmark_id, sweep, recipe, params, state, objective, bench_version,
//        bar_metric, bar_value, incumbent_benchmark_id, started_at, ended_at,
//        exit_status, columns, note, engine_log_tail, stderr, slurm_job_id)
//   records(benchmark_id, seq, record)
//   figures(benchmark_id, seq, figure)
#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sweep/plan/bars.hpp"
#include "sweep/plan/run_end.hpp"
#include "sweep/plan/run_state.hpp"

struct sqlite3;

namespace sweep {

struct RunRow {
  std::int64_t benchmark_id = 0;
  std::string sweep;
  std::string recipe;
  std::string params;  // JSON text
  RunState state = RunState::Running;
  std::string objective;
  std::string bench_version;
  std::string bar_metric;
  std::optional<double> bar_value;
  std::optional<std::int64_t> incumbent_benchmark_id;
  std::string started_at;
  std::string ended_at;
  std::optional<int> exit_status;
  std::string columns;  // JSON text
  std::string note;
  std::string engine_log_tail;
  std::string stderr_text;
  std::string slurm_job_id;  // empty unless the run is a Slurm job
};

// What the controller knows when a run starts.
struct RunStart {
  std::string sweep;
  std::string recipe;
  std::string params;
  std::string objective;
  std::optional<Bar> bar;
};

// What is known of a run whose controller is gone.
struct AbandonedRun {
  std::string ended_at{};  // the last sign of life; "" when not known
  std::string engine_log_tail{};
  std::string stderr_text{};           // the harness's, as far as it was copied
  std::vector<std::string> figures{};  // the lines its figures file holds
};

// The current UTC time in ISO 8601 ("2026-07-11T09:30:00Z").
std::string utc_now();
// `t` in the same form.
std::string utc_stamp(std::time_t t);

class Store {
 public:
  // The schema this program writes; older stores are brought to it when a
  // controller opens them, and read as they are by readers.
  static constexpr int schema_version = 4;

  // Opens (creating when missing) the store and brings its schema up to date.
  // A store of a newer schema, or an SQLite file that is no store, is refused
  // before anything in it changes.
  static std::expected<Store, std::string> open(const std::string& path);
  // Opens an existing store for reading only: nothing in the file changes,
  // whatever it holds. A store of an older schema is read as it is; one of
  // a newer schema is refused.
  static std::expected<Store, std::string> open_read_only(const std::string& path);

  // Makes this process the store's one controller. Refused while another
  // controller holds it, naming that one's pid. Held until the object goes
  // or the process ends, however it ends. The lock belongs to the file, not
  // the name it was reached by: a symbolic link or another spelling of the
  // path meets the same lock.
  std::expected<void, std::string> claim();
  // Runs left `running` by a controller that is gone become `interrupted`;
  // call after claim(). Returns how many. With `keep_slurm_jobs`, runs whose
  // Slurm job was submitted stay `running`: the job may still run, and the
  // Slurm controller adopts it. `facts` tells what is still known of each
  // such run; without it, `ended_at` stays empty (not known).
  std::expected<int, std::string> interrupt_abandoned(
      bool keep_slurm_jobs = false,
      const std::function<AbandonedRun(std::int64_t benchmark_id)>& facts = {});

  std::expected<std::int64_t, std::string> begin_run(const RunStart& start);
  std::expected<void, std::string> add_record(std::int64_t id, std::int64_t seq,
                                              const std::string& line);
  // One line of the run's figures file (the engine's view, failures,
  // caveats), `seq` counting from 0 in the file's order.
  std::expected<void, std::string> add_figure(std::int64_t id, std::int64_t seq,
                                              const std::string& text);
  // The run's figures become `lines`, whatever it held before: a run stored
  // again keeps one copy.
  std::expected<void, std::string> replace_figures(std::int64_t id,
                                                   const std::vector<std::string>& lines);
  std::expected<void, std::string> finish_run(std::int64_t id, const RunEnd& end);
  // Runs `writes` so that all of them are kept or none: a failed one (or a
  // controller killed meanwhile) leaves the store as it was. Nests.
  std::expected<void, std::string> in_transaction(
      const std::function<std::expected<void, std::string>()>& writes);
  // The bar a run was given, when it was chosen after the run was begun
  // (a Slurm job reads it at its own start).
  std::expected<void, std::string> set_bar(std::int64_t id, const std::optional<Bar>& bar);
  // The Slurm job running the run, recorded once sbatch answered.
  std::expected<void, std::string> set_slurm_job(std::int64_t id, const std::string& slurm_id);

  // Runs of one sweep (every sweep when empty) in benchmark_id order.
  std::expected<std::vector<RunRow>, std::string> runs(const std::string& sweep) const;
  std::expected<std::vector<std::string>, std::string> records(std::int64_t id) const;
  // The run's figures in order; none in a store older than the table.
  std::expected<std::vector<std::string>, std::string> figures(std::int64_t id) const;

  const std::string& path() const { return path_; }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  struct LockFile {
    int fd = -1;
    ~LockFile();
  };
  Store(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  std::expected<void, std::string> exec(const char* sql) const;
  std::string fault(const std::string& doing) const;
  // The schema version the file carries; refused when it is newer than this
  // program's, or 0 in a file that holds tables of something else.
  std::expected<int, std::string> schema_found() const;
  std::expected<void, std::string> use_wal() const;
  // A run's numbered lines in `sql`'s table (records, figures): one added,
  // all read in order. `what` names them in a fault.
  std::expected<void, std::string> add_line(const char* sql, std::int64_t id, std::int64_t seq,
                                            const std::string& line, const char* what);
  std::expected<std::vector<std::string>, std::string> lines(const char* sql, std::int64_t id,
                                                             const char* what) const;

  std::string path_;
  std::unique_ptr<sqlite3, Closer> db_;
  std::shared_ptr<LockFile> lock_;
  int version_ = schema_version;  // the file's; older only for a reader
};

}  // namespace sweep
