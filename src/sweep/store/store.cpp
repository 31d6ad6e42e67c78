#include "sweep/store/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

namespace sweep {
namespace {

using Fault = std::unexpected<std::string>;

constexpr int schema_version = Store::schema_version;

// `state IN ('running', 'ok', ...)`: the store refuses a row whose state is
// none of the run states.
std::string known_state_check() {
  std::string list;
  for (const auto st : all_run_states)
    list += (list.empty() ? "'" : ", '") + std::string(to_text(st)) + "'";
  return "state IN (" + list + ")";
}

// The runs table as this version makes it, named `name`.
std::string runs_table(const std::string& name) {
  return "CREATE TABLE " + name +
         "(\n"
         "  benchmark_id INTEGER PRIMARY KEY,\n"
         "  sweep TEXT NOT NULL,\n"
         "  recipe TEXT NOT NULL,\n"
         "  params TEXT NOT NULL,\n"
         "  state TEXT NOT NULL CHECK(" +
         known_state_check() +
         "),\n"
         "  objective TEXT,\n"
         "  bench_version TEXT,\n"
         "  bar_metric TEXT,\n"
         "  bar_value REAL,\n"
         "  incumbent_benchmark_id INTEGER,\n"
         "  started_at TEXT NOT NULL,\n"
         "  ended_at TEXT,\n"
         "  exit_status INTEGER,\n"
         "  columns TEXT,\n"
         "  note TEXT,\n"
         "  engine_log_tail TEXT,\n"
         "  stderr TEXT,\n"
         "  slurm_job_id TEXT);\n";
}

constexpr const char* runs_index =
    "CREATE INDEX IF NOT EXISTS runs_by_sweep ON runs(sweep, recipe);\n";

// The lines of a run's figures file, keyed as its records are.
constexpr const char* figures_table =
    "CREATE TABLE figures(\n"
    "  benchmark_id INTEGER NOT NULL REFERENCES runs(benchmark_id),\n"
    "  seq INTEGER NOT NULL,\n"
    "  figure TEXT NOT NULL,\n"
    "  PRIMARY KEY(benchmark_id, seq));\n";

// A new store: the current schema at once.
std::string new_schema() {
  return runs_table("runs") + runs_index +
         "CREATE TABLE records(\n"
         "  benchmark_id INTEGER NOT NULL REFERENCES runs(benchmark_id),\n"
         "  seq INTEGER NOT NULL,\n"
         "  record TEXT NOT NULL,\n"
         "  PRIMARY KEY(benchmark_id, seq));\n" +
         figures_table;
}

// Version 2 to 3: the state column gains its CHECK, which SQLite adds only
// by making the table again. A row an older program stored with a state that
// is none of the run states (a Slurm job's verdict file could set one) is no
// verdict: it becomes `interrupted`, its note saying what it held, and its
// recipe runs again.
std::string check_the_states() {
  const std::string known = known_state_check();
  return runs_table("runs_checked") +
         "INSERT INTO runs_checked SELECT benchmark_id, sweep, recipe, params, CASE WHEN " + known +
         " THEN state ELSE 'interrupted' END, objective, bench_version, bar_metric, bar_value, "
         "incumbent_benchmark_id, started_at, ended_at, exit_status, columns, CASE WHEN " +
         known +
         " THEN note ELSE 'stored with the unknown state ' || quote(state) || "
         "coalesce('; ' || note, '') END, engine_log_tail, stderr, slurm_job_id FROM runs;\n"
         "DROP TABLE runs;\n"
         "ALTER TABLE runs_checked RENAME TO runs;\n" +
         runs_index;
}

// The steps from each version to the next, in order: the first brings
// version 1 to 2.
std::vector<std::string> migrations() {
  return {
      // The Slurm job of a run; older rows keep NULL there.
      "ALTER TABLE runs ADD COLUMN slurm_job_id TEXT;",
      check_the_states(),
      // Each run's figures; older runs have none.
      figures_table,
  };
}

// A prepared statement, finalised when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  void text(int i, const std::string& s) {
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void text_or_null(int i, const std::string& s) {
    if (s.empty())
      sqlite3_bind_null(stmt_, i);
    else
      text(i, s);
  }
  void integer(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void real(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
  void null(int i) { sqlite3_bind_null(stmt_, i); }
  int step() { return sqlite3_step(stmt_); }
  std::string column_text(int i) const {
    const auto* p = sqlite3_column_text(stmt_, i);
    return p == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(p),
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
  }
  bool column_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  std::int64_t column_int(int i) const { return sqlite3_column_int64(stmt_, i); }
  double column_real(int i) const { return sqlite3_column_double(stmt_, i); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// The one value a pragma answers, its statement finished before the next.
std::optional<std::string> pragma_value(sqlite3* db, const char* sql) {
  Statement st(db, sql);
  if (!st.ok() || st.step() != SQLITE_ROW) return std::nullopt;
  return st.column_text(0);
}

}  // namespace

std::string utc_now() { return utc_stamp(std::time(nullptr)); }

std::string utc_stamp(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void Store::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Store::LockFile::~LockFile() {
  if (fd >= 0) ::close(fd);
}

std::string Store::fault(const std::string& doing) const {
  if (sqlite3_errcode(db_.get()) == SQLITE_NOTADB)
    return "store " + path_ + " is not an SQLite database";
  return "store " + path_ + ": " + doing + ": " + sqlite3_errmsg(db_.get());
}

std::expected<void, std::string> Store::exec(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    return Fault("store " + path_ + ": " + text);
  }
  return {};
}

std::expected<int, std::string> Store::schema_found() const {
  // One statement, so the version and the tables are seen at one moment: a
  // program making the store at the same time is seen before or after.
  Statement st(db_.get(),
               "SELECT (SELECT user_version FROM pragma_user_version), "
               "(SELECT count(*) FROM sqlite_master)");
  if (!st.ok() || st.step() != SQLITE_ROW) return Fault(fault("reading the schema"));
  const auto found = std::stoll(st.column_text(0));
  if (found > schema_version)
    return Fault("store " + path_ + " has schema version " + std::to_string(found) +
                 ", newer than this program's " + std::to_string(schema_version));
  if (found == 0 && st.column_text(1) != "0")
    return Fault("store " + path_ + " is an SQLite database of something else, not a sweep store");
  return static_cast<int>(found);
}

std::expected<void, std::string> Store::use_wal() const {
  // The switch needs the file to itself, and SQLite does not wait for that:
  // another program opening the store at the same moment gets "locked" at
  // once. So wait here, within the usual busy time, until it is WAL (by
  // either program).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const auto mode = pragma_value(db_.get(), "PRAGMA journal_mode");
    if (!mode) return Fault(fault("reading the journal mode"));
    if (*mode == "wal") return {};
    const auto ok = exec("PRAGMA journal_mode=WAL");
    if (ok) return {};
    const int code = sqlite3_errcode(db_.get());
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() > until)
      return ok;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::expected<Store, std::string> Store::open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Store store(path, raw);
  if (rc != SQLITE_OK) return Fault(store.fault("cannot open"));
  // A reader (sqlite3, a status command) may hold the file for a moment.
  sqlite3_busy_timeout(raw, 5000);
  // Checked before the journal mode is set: the switch to WAL rewrites the
  // file, which a store of a newer program or another program's database
  // must not see.
  const auto found = store.schema_found();
  if (!found) return Fault(found.error());
  // The mode is kept in the file; setting it again would need the file to
  // itself, which a reader (status, sqlite3) may not leave it.
  if (auto ok = store.use_wal(); !ok) return Fault(ok.error());
  if (*found < schema_version) {
    // All steps or none: a failed one leaves the store as the older program
    // wrote it.
    if (auto ok = store.exec("BEGIN IMMEDIATE"); !ok) return Fault(ok.error());
    // Read again under the write lock: another program opening the new
    // store at the same moment (a status command beside the controller)
    // may have made the schema since the first look.
    const auto now = store.schema_found();
    if (!now) {
      (void)store.exec("ROLLBACK");
      return Fault(now.error());
    }
    std::expected<void, std::string> made;
    if (*now == schema_version) {
      // Made by the other one: nothing left to do.
    } else if (*now == 0) {
      made = store.exec(new_schema().c_str());
    } else {
      const auto steps = migrations();
      for (auto v = static_cast<std::size_t>(*now); made && v < steps.size() + 1; ++v)
        made = store.exec(steps[v - 1].c_str());
    }
    if (made && *now != schema_version)
      made = store.exec(("PRAGMA user_version=" + std::to_string(schema_version)).c_str());
    if (!made) {
      (void)store.exec("ROLLBACK");
      return Fault(made.error());
    }
    if (auto ok = store.exec("COMMIT"); !ok) return Fault(ok.error());
  }
  return store;
}

std::expected<Store, std::string> Store::open_read_only(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Store store(path, raw);
  if (rc != SQLITE_OK) return Fault(store.fault("cannot open"));
  sqlite3_busy_timeout(raw, 5000);
  const auto found = store.schema_found();
  if (!found) return Fault(found.error());
  if (*found == 0) return Fault("store " + path + " holds no sweep runs yet");
  // An older store is read as it is: its rows are the same but for what
  // the newer versions added.
  store.version_ = *found;
  return store;
}

std::expected<void, std::string> Store::claim() {
  // Beside the file the path resolves to, so every name of the store (a
  // symbolic link to it or to its directory, "./", "..") meets one lock. The
  // store file itself is not locked: SQLite's own locks live on it, and a
  // second descriptor closed there would drop them.
  std::error_code ec;
  const auto real = std::filesystem::canonical(path_, ec);
  if (ec) return Fault("cannot resolve the store " + path_ + ": " + ec.message());
  const std::string lock_path = real.string() + ".lock";
  auto lock = std::make_shared<LockFile>();
  lock->fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock->fd < 0) return Fault("cannot open " + lock_path + ": " + std::strerror(errno));
  const auto holder = [&] {
    char buf[32] = {};
    const auto n = ::pread(lock->fd, buf, sizeof buf - 1, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("unknown");
  };
  // A controller killed a moment ago may leave the lock to a child of its
  // that is still dying (forked, not yet executed): while the pid the lock
  // names is gone, the lock is waited for a little.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
    const std::string pid = holder();
    const bool gone = !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos &&
                      ::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH;
    if (!gone || std::chrono::steady_clock::now() >= until)
      return Fault("store " + path_ + " is in use by another controller (pid " + pid + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(lock->fd, 0) != 0 ||
      ::pwrite(lock->fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    return Fault("cannot write " + lock_path + ": " + std::strerror(errno));
  lock_ = std::move(lock);
  return {};
}

std::expected<int, std::string> Store::interrupt_abandoned(
    bool keep_slurm_jobs, const std::function<AbandonedRun(std::int64_t)>& facts) {
  std::vector<std::int64_t> ids;
  {
    Statement st(db_.get(),
                 "SELECT benchmark_id FROM runs WHERE state='running' AND "
                 "(?1 = 0 OR slurm_job_id IS NULL) ORDER BY benchmark_id");
    if (!st.ok()) return Fault(fault("finding abandoned runs"));
    st.integer(1, keep_slurm_jobs ? 1 : 0);
    int rc = 0;
    while ((rc = st.step()) == SQLITE_ROW) ids.push_back(st.column_int(0));
    if (rc != SQLITE_DONE) return Fault(fault("finding abandoned runs"));
  }
  for (const auto id : ids) {
    const AbandonedRun known = facts ? facts(id) : AbandonedRun{};
    // The run did not end when this controller found it: ended_at is the
    // last sign of life, or empty.
    Statement st(db_.get(),
                 "UPDATE runs SET state='interrupted', ended_at=?2, "
                 "engine_log_tail=coalesce(engine_log_tail, ?3), stderr=coalesce(stderr, ?4), "
                 "note=coalesce(note, 'the controller stopped during the run') "
                 "WHERE benchmark_id=?1 AND state='running'");
    if (!st.ok()) return Fault(fault("marking abandoned runs"));
    st.integer(1, id);
    st.text_or_null(2, known.ended_at);
    st.text_or_null(3, known.engine_log_tail);
    st.text_or_null(4, known.stderr_text);
    if (st.step() != SQLITE_DONE) return Fault(fault("marking abandoned runs"));
    // How far the run came, as its figures file tells it.
    if (!known.figures.empty())
      if (auto ok = replace_figures(id, known.figures); !ok) return Fault(ok.error());
  }
  return static_cast<int>(ids.size());
}

std::expected<std::int64_t, std::string> Store::begin_run(const RunStart& start) {
  Statement st(
      db_.get(),
      "INSERT INTO runs(sweep, recipe, params, state, objective, bar_metric, bar_value, "
      "incumbent_benchmark_id, started_at) VALUES(?1, ?2, ?3, 'running', ?4, ?5, ?6, ?7, ?8)");
  if (!st.ok()) return Fault(fault("starting a run"));
  st.text(1, start.sweep);
  st.text(2, start.recipe);
  st.text(3, start.params);
  st.text_or_null(4, start.objective);
  if (start.bar) {
    st.text(5, start.bar->metric);
    st.real(6, start.bar->value);
    st.integer(7, start.bar->incumbent);
  } else {
    st.null(5);
    st.null(6);
    st.null(7);
  }
  st.text(8, utc_now());
  if (st.step() != SQLITE_DONE) return Fault(fault("starting a run"));
  return sqlite3_last_insert_rowid(db_.get());
}

std::expected<void, std::string> Store::add_line(const char* sql, std::int64_t id, std::int64_t seq,
                                                 const std::string& line, const char* what) {
  Statement st(db_.get(), sql);
  if (!st.ok()) return Fault(fault(std::string("storing ") + what));
  st.integer(1, id);
  st.integer(2, seq);
  st.text(3, line);
  if (st.step() != SQLITE_DONE) return Fault(fault(std::string("storing ") + what));
  return {};
}

std::expected<void, std::string> Store::add_record(std::int64_t id, std::int64_t seq,
                                                   const std::string& line) {
  return add_line("INSERT INTO records(benchmark_id, seq, record) VALUES(?1, ?2, ?3)", id, seq,
                  line, "a record");
}

std::expected<void, std::string> Store::add_figure(std::int64_t id, std::int64_t seq,
                                                   const std::string& text) {
  return add_line("INSERT INTO figures(benchmark_id, seq, figure) VALUES(?1, ?2, ?3)", id, seq,
                  text, "a figure");
}

std::expected<void, std::string> Store::replace_figures(std::int64_t id,
                                                        const std::vector<std::string>& lines) {
  return in_transaction([&]() -> std::expected<void, std::string> {
    Statement st(db_.get(), "DELETE FROM figures WHERE benchmark_id=?1");
    if (!st.ok()) return Fault(fault("replacing figures"));
    st.integer(1, id);
    if (st.step() != SQLITE_DONE) return Fault(fault("replacing figures"));
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (auto ok = add_figure(id, static_cast<std::int64_t>(i), lines[i]); !ok) return ok;
    return {};
  });
}

std::expected<void, std::string> Store::in_transaction(
    const std::function<std::expected<void, std::string>()>& writes) {
  // Outside a transaction, the write lock is taken at once (no reader's
  // snapshot to upgrade later); inside one, a savepoint makes the part undoable alone.
  const bool outer = sqlite3_get_autocommit(db_.get()) != 0;
  if (auto ok = exec(outer ? "BEGIN IMMEDIATE" : "SAVEPOINT part"); !ok) return ok;
  auto done = writes();
  if (done) done = exec(outer ? "COMMIT" : "RELEASE part");
  if (!done) (void)exec(outer ? "ROLLBACK" : "ROLLBACK TO part; RELEASE part");
  return done;
}

std::expected<void, std::string> Store::finish_run(std::int64_t id, const RunEnd& end) {
  RunState now = RunState::Running;
  {
    Statement st(db_.get(), "SELECT state FROM runs WHERE benchmark_id=?1");
    if (!st.ok()) return Fault(fault("ending a run"));
    st.integer(1, id);
    if (st.step() != SQLITE_ROW) return Fault("store " + path_ + ": no run " + std::to_string(id));
    now = parse_run_state(st.column_text(0)).value_or(RunState::Interrupted);
  }
  if (auto ok = transition(now, end.state); !ok)
    return Fault("store " + path_ + ": run " + std::to_string(id) + ": " + ok.error());
  Statement st(db_.get(),
               "UPDATE runs SET state=?2, bench_version=?3, exit_status=?4, columns=?5, note=?6, "
               "engine_log_tail=?7, stderr=?8, ended_at=?9 WHERE benchmark_id=?1");
  if (!st.ok()) return Fault(fault("ending a run"));
  st.integer(1, id);
  st.text(2, std::string(to_text(end.state)));
  st.text_or_null(3, end.bench_version);
  if (end.exit_status)
    st.integer(4, *end.exit_status);
  else
    st.null(4);
  st.text_or_null(5, end.columns);
  st.text_or_null(6, end.note);
  st.text_or_null(7, end.engine_log_tail);
  st.text_or_null(8, end.stderr_text);
  st.text(9, utc_now());
  if (st.step() != SQLITE_DONE) return Fault(fault("ending a run"));
  return {};
}

std::expected<void, std::string> Store::set_bar(std::int64_t id, const std::optional<Bar>& bar) {
  Statement st(db_.get(),
               "UPDATE runs SET bar_metric=?2, bar_value=?3, incumbent_benchmark_id=?4 "
               "WHERE benchmark_id=?1");
  if (!st.ok()) return Fault(fault("recording a bar"));
  st.integer(1, id);
  if (bar) {
    st.text(2, bar->metric);
    st.real(3, bar->value);
    st.integer(4, bar->incumbent);
  } else {
    st.null(2);
    st.null(3);
    st.null(4);
  }
  if (st.step() != SQLITE_DONE) return Fault(fault("recording a bar"));
  return {};
}

std::expected<void, std::string> Store::set_slurm_job(std::int64_t id,
                                                      const std::string& slurm_id) {
  Statement st(db_.get(), "UPDATE runs SET slurm_job_id=?2 WHERE benchmark_id=?1");
  if (!st.ok()) return Fault(fault("recording a Slurm job"));
  st.integer(1, id);
  st.text(2, slurm_id);
  if (st.step() != SQLITE_DONE) return Fault(fault("recording a Slurm job"));
  return {};
}

std::expected<std::vector<RunRow>, std::string> Store::runs(const std::string& sweep) const {
  // Version 1 had no Slurm job column.
  const std::string sql =
      std::string(
          "SELECT benchmark_id, sweep, recipe, params, state, objective, bench_version, "
          "bar_metric, bar_value, incumbent_benchmark_id, started_at, ended_at, "
          "exit_status, columns, note, engine_log_tail, stderr, ") +
      (version_ >= 2 ? "slurm_job_id" : "NULL") +
      " FROM runs WHERE ?1 = '' OR sweep = ?1 ORDER BY benchmark_id";
  Statement st(db_.get(), sql.c_str());
  if (!st.ok()) return Fault(fault("reading runs"));
  st.text(1, sweep);
  std::vector<RunRow> out;
  int rc = 0;
  while ((rc = st.step()) == SQLITE_ROW) {
    RunRow r;
    r.benchmark_id = st.column_int(0);
    r.sweep = st.column_text(1);
    r.recipe = st.column_text(2);
    r.params = st.column_text(3);
    // Only a store older than the state check can hold another text: none
    // of it is a verdict.
    r.state = parse_run_state(st.column_text(4)).value_or(RunState::Interrupted);
    r.objective = st.column_text(5);
    r.bench_version = st.column_text(6);
    r.bar_metric = st.column_text(7);
    if (!st.column_null(8)) r.bar_value = st.column_real(8);
    if (!st.column_null(9)) r.incumbent_benchmark_id = st.column_int(9);
    r.started_at = st.column_text(10);
    r.ended_at = st.column_text(11);
    if (!st.column_null(12)) r.exit_status = static_cast<int>(st.column_int(12));
    r.columns = st.column_text(13);
    r.note = st.column_text(14);
    r.engine_log_tail = st.column_text(15);
    r.stderr_text = st.column_text(16);
    r.slurm_job_id = st.column_text(17);
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) return Fault(fault("reading runs"));
  return out;
}

std::expected<std::vector<std::string>, std::string> Store::lines(const char* sql, std::int64_t id,
                                                                  const char* what) const {
  Statement st(db_.get(), sql);
  if (!st.ok()) return Fault(fault(std::string("reading ") + what));
  st.integer(1, id);
  std::vector<std::string> out;
  int rc = 0;
  while ((rc = st.step()) == SQLITE_ROW) out.push_back(st.column_text(0));
  if (rc != SQLITE_DONE) return Fault(fault(std::string("reading ") + what));
  return out;
}

std::expected<std::vector<std::string>, std::string> Store::records(std::int64_t id) const {
  return lines("SELECT record FROM records WHERE benchmark_id = ?1 ORDER BY seq", id, "records");
}

std::expected<std::vector<std::string>, std::string> Store::figures(std::int64_t id) const {
  // The table came with version 4.
  if (version_ < 4) return std::vector<std::string>{};
  return lines("SELECT figure FROM figures WHERE benchmark_id = ?1 ORDER BY seq", id, "figures");
}

}  // namespace sweep
