#include "sweep/store/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using test_support::TempDir;

// Rows of one query through SQLite itself, as a user with sqlite3 sees them.
std::vector<std::string> query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::vector<std::string> out;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* rows, int n, char** values, char**) {
        std::string row;
        for (int i = 0; i < n; ++i) row += (i ? "|" : "") + std::string(values[i] ? values[i] : "");
        static_cast<std::vector<std::string>*>(rows)->push_back(row);
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

TEST(Store, TheSchemaIsTheOneUsersQuery) {
  TempDir dir;
  const std::string path = (dir.path() / "s.db").string();
  ASSERT_TRUE(sweep::Store::open(path));
  EXPECT_EQ(query(path, "SELECT group_concat(name, ',') FROM pragma_table_info('runs')"),
            std::vector<std::string>{
                "benchmark_id,sweep,recipe,params,state,objective,bench_version,bar_metric,"
                "bar_value,incumbent_benchmark_id,started_at,ended_at,exit_status,columns,note,"
                "engine_log_tail,stderr,slurm_job_id"});
  EXPECT_EQ(query(path, "SELECT group_concat(name, ',') FROM pragma_table_info('records')"),
            std::vector<std::string>{"benchmark_id,seq,record"});
  EXPECT_EQ(query(path, "SELECT group_concat(name, ',') FROM pragma_table_info('figures')"),
            std::vector<std::string>{"benchmark_id,seq,figure"});
  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"4"});
  EXPECT_EQ(query(path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

// A store as an older program wrote it: version 1 had no slurm_job_id,
// before version 3 the state column took any text (a Slurm job's verdict
// file once set "<script>"), and before version 4 there was no figures
// table.
void write_old_store(const std::string& path, int version) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE runs(benchmark_id INTEGER PRIMARY KEY, sweep TEXT NOT NULL, recipe TEXT NOT "
      "NULL, params TEXT NOT NULL, state TEXT NOT NULL, objective TEXT, bench_version TEXT, "
      "bar_metric TEXT, bar_value REAL, incumbent_benchmark_id INTEGER, started_at TEXT NOT "
      "NULL, ended_at TEXT, exit_status INTEGER, columns TEXT, note TEXT, engine_log_tail TEXT, "
      "stderr TEXT" +
      std::string(version >= 2 ? ", slurm_job_id TEXT" : "") +
      ");"
      "CREATE INDEX runs_by_sweep ON runs(sweep, recipe);"
      "CREATE TABLE records(benchmark_id INTEGER NOT NULL REFERENCES runs(benchmark_id), seq "
      "INTEGER NOT NULL, record TEXT NOT NULL, PRIMARY KEY(benchmark_id, seq));"
      "INSERT INTO runs(sweep, recipe, params, state, started_at) "
      "VALUES('sw', 'a', '{}', 'ok', '2026-01-01T00:00:00Z');"
      "INSERT INTO runs(sweep, recipe, params, state, started_at, note) VALUES('sw', 'b', '{}', " +
      // Version 3 had made such a row what it is now.
      std::string(version >= 3 ? "'interrupted', '2026-01-01T00:00:00Z', 'stored with the unknown "
                                 "state ''<script>''; from a node');"
                               : "'<script>', '2026-01-01T00:00:00Z', 'from a node');") +
      "INSERT INTO records VALUES(1, 0, '{\"event\":\"result\"}');"
      "PRAGMA user_version=" +
      std::to_string(version) + ";";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

class OldStore : public testing::TestWithParam<int> {};

// A reader reads an older store as it is; a controller brings it to the
// current schema step by step, keeping its rows and records: a state that
// names no run state becomes `interrupted`, saying what it was.
TEST_P(OldStore, IsReadAsItIsAndBroughtUpToDateKeepingItsRows) {
  TempDir dir;
  const std::string path = (dir.path() / "s.db").string();
  write_old_store(path, GetParam());
  {
    auto reader = sweep::Store::open_read_only(path);
    ASSERT_TRUE(reader) << reader.error();
    const auto rows = reader->runs("sw");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0).state, sweep::RunState::Ok);
    EXPECT_EQ(rows->at(1).state, sweep::RunState::Interrupted);
    // A run of a store without the table has no figures; asking is no fault.
    const auto figures = reader->figures(1);
    ASSERT_TRUE(figures) << figures.error();
    EXPECT_TRUE(figures->empty());
  }
  EXPECT_EQ(query(path, "PRAGMA user_version"),
            std::vector<std::string>{std::to_string(GetParam())});

  auto store = sweep::Store::open(path);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"4"});
  EXPECT_EQ(query(path, "SELECT state || '|' || note FROM runs WHERE recipe = 'b'"),
            std::vector<std::string>{
                "interrupted|stored with the unknown state '<script>'; from a node"});
  EXPECT_EQ(query(path, "SELECT count(*) FROM records"), std::vector<std::string>{"1"});
  EXPECT_EQ(query(path,
                  "SELECT name FROM sqlite_master WHERE type = 'index' AND name = "
                  "'runs_by_sweep'"),
            std::vector<std::string>{"runs_by_sweep"});
  auto id = store->begin_run({"sw", "c", "{}", "serving", std::nullopt});
  ASSERT_TRUE(store->set_slurm_job(*id, "42"));
  const auto rows = store->runs("sw").value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].state, sweep::RunState::Ok);
  EXPECT_EQ(rows[0].slurm_job_id, "");
  EXPECT_EQ(rows[2].slurm_job_id, "42");
  EXPECT_EQ(store->records(1).value(), std::vector<std::string>{R"({"event":"result"})"});
  EXPECT_TRUE(store->figures(1).value().empty());
  ASSERT_TRUE(store->add_figure(*id, 0, R"({"kind":"caveat"})"));
  EXPECT_EQ(store->figures(*id).value(), std::vector<std::string>{R"({"kind":"caveat"})"});
  // A reader of the brought-up store sees the table too.
  EXPECT_EQ(sweep::Store::open_read_only(path)->figures(*id).value().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Versions, OldStore, testing::Values(1, 2, 3));

// The store itself refuses a state that is none of the run states, whoever
// writes it.
TEST(Store, TheStateColumnTakesOnlyRunStates) {
  TempDir dir;
  const std::string path = (dir.path() / "s.db").string();
  ASSERT_TRUE(sweep::Store::open(path));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const auto insert = [&](const std::string& state) {
    return sqlite3_exec(db,
                        ("INSERT INTO runs(sweep, recipe, params, state, started_at) VALUES('sw', "
                         "'a', '{}', '" +
                         state + "', 'now')")
                            .c_str(),
                        nullptr, nullptr, nullptr);
  };
  EXPECT_EQ(insert("engine_failed"), SQLITE_OK);
  EXPECT_EQ(insert("<script>"), SQLITE_CONSTRAINT);
  EXPECT_EQ(insert("OK"), SQLITE_CONSTRAINT);
  sqlite3_close(db);
}

TEST(Store, ARunKeepsItsBarItsRecordsAndItsEnd) {
  TempDir dir;
  const std::string path = (dir.path() / "s.db").string();
  auto store = sweep::Store::open(path);
  ASSERT_TRUE(store);
  auto id =
      store->begin_run({"sw", "a", R"({"x":1})", "serving", sweep::Bar{"goodput_rps", 2.5, 7}});
  ASSERT_TRUE(id);
  ASSERT_TRUE(store->add_record(*id, 0, R"({"event":"phase"})"));
  ASSERT_TRUE(store->add_record(*id, 1, R"({"event":"result"})"));
  // Each record is committed on its own: another reader sees it at once.
  EXPECT_EQ(query(path, "SELECT count(*) FROM records").at(0), "2");
  const sweep::RunEnd end{.state = sweep::RunState::Dominated,
                          .bench_version = "bench-v2:x",
                          .exit_status = 0,
                          .columns = R"({"c":1})",
                          .engine_log_tail = "log",
                          .stderr_text = "err"};
  ASSERT_TRUE(store->finish_run(*id, end));
  // A row ends once: a second end is refused, the first kept.
  const auto again = store->finish_run(*id, {.state = sweep::RunState::Ok});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "store " + path + ": run 1: a dominated run cannot become ok");
  auto rows = store->runs("sw");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = rows->at(0);
  EXPECT_EQ(r.state, sweep::RunState::Dominated);
  EXPECT_EQ(r.bar_metric, "goodput_rps");
  EXPECT_EQ(r.bar_value, 2.5);
  EXPECT_EQ(r.incumbent_benchmark_id, 7);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.stderr_text, "err");
  EXPECT_FALSE(r.ended_at.empty());
  EXPECT_EQ(store->records(*id).value(),
            (std::vector<std::string>{R"({"event":"phase"})", R"({"event":"result"})"}));
  EXPECT_TRUE(store->runs("other").value().empty());
}

// Figures come back in the file's order whatever order they were stored
// in; storing a run's figures again replaces them (a run stored a second
// time keeps one copy), and leaves other runs' alone.
TEST(Store, ARunsFiguresComeBackInOrderAndAreReplacedWhenStoredAgain) {
  TempDir dir;
  const std::string path = (dir.path() / "s.db").string();
  auto store = sweep::Store::open(path);
  ASSERT_TRUE(store);
  const auto a = store->begin_run({"sw", "a", "{}", "serving", std::nullopt}).value();
  const auto b = store->begin_run({"sw", "b", "{}", "serving", std::nullopt}).value();
  ASSERT_TRUE(store->add_figure(a, 1, R"({"kind":"caveat"})"));
  ASSERT_TRUE(store->add_figure(a, 0, R"({"kind":"engine_point"})"));
  ASSERT_TRUE(store->add_figure(b, 0, R"({"kind":"failures"})"));
  EXPECT_FALSE(store->add_figure(a, 1, R"({"kind":"again"})"));
  EXPECT_EQ(store->figures(a).value(),
            (std::vector<std::string>{R"({"kind":"engine_point"})", R"({"kind":"caveat"})"}));

  ASSERT_TRUE(store->replace_figures(a, {R"({"kind":"x"})"}));
  ASSERT_TRUE(store->replace_figures(a, {R"({"kind":"y"})"}));
  EXPECT_EQ(store->figures(a).value(), std::vector<std::string>{R"({"kind":"y"})"});
  EXPECT_EQ(store->figures(b).value(), std::vector<std::string>{R"({"kind":"failures"})"});
  ASSERT_TRUE(store->replace_figures(a, {}));
  EXPECT_TRUE(store->figures(a).value().empty());
  EXPECT_EQ(query(path, "SELECT count(*) FROM figures"), std::vector<std::string>{"1"});
}

// A run's end and its figures are kept together: when the end is refused
// (the row had ended already), the figures it came with are not stored
// either, and the row's first figures stay. Writes nest.
TEST(Store, WritesInOneTransactionAreKeptAllOrNone) {
  TempDir dir;
  const std::string path = (dir.path() / "s.db").string();
  auto store = sweep::Store::open(path);
  ASSERT_TRUE(store);
  const auto id = store->begin_run({"sw", "a", "{}", "serving", std::nullopt}).value();
  const auto end_with = [&](const std::string& figure, sweep::RunState state) {
    return store->in_transaction([&]() -> std::expected<void, std::string> {
      if (auto ok = store->replace_figures(id, {figure}); !ok) return ok;
      return store->finish_run(id, {.state = state});
    });
  };
  ASSERT_TRUE(end_with(R"({"kind":"first"})", sweep::RunState::Failed));
  const auto again = end_with(R"({"kind":"second"})", sweep::RunState::Ok);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "store " + path + ": run 1: a failed run cannot become ok");
  EXPECT_EQ(store->figures(id).value(), std::vector<std::string>{R"({"kind":"first"})"});
  EXPECT_EQ(store->runs("sw").value().at(0).state, sweep::RunState::Failed);
  // Nothing is left open: the next write is committed on its own.
  ASSERT_TRUE(store->add_figure(id, 1, R"({"kind":"later"})"));
  EXPECT_EQ(query(path, "SELECT count(*) FROM figures"), std::vector<std::string>{"2"});
}

TEST(Store, ResumingMarksOnlyRunningRowsInterrupted) {
  TempDir dir;
  const std::string path = (dir.path() / "s.db").string();
  {
    auto store = sweep::Store::open(path);
    ASSERT_TRUE(store);
    auto done = store->begin_run({"sw", "a", "{}", "serving", std::nullopt});
    ASSERT_TRUE(store->finish_run(
        *done,
        {.state = sweep::RunState::Ok, .bench_version = "v", .exit_status = 0, .columns = "{}"}));
    ASSERT_TRUE(store->begin_run({"sw", "b", "{}", "serving", std::nullopt}));
    auto submitted = store->begin_run({"sw", "c", "{}", "serving", std::nullopt});
    ASSERT_TRUE(store->set_slurm_job(*submitted, "17"));
  }
  auto store = sweep::Store::open(path);
  ASSERT_TRUE(store->claim());
  // The Slurm controller adopts the submitted job; the local one runs it again.
  // What is known of a run is kept; the time it was found is no end time.
  const auto facts = [](std::int64_t id) {
    return sweep::AbandonedRun{"2026-07-11T09:30:0" + std::to_string(id) + "Z",
                               "tail of " + std::to_string(id),
                               "[bench] x\n",
                               {R"({"concurrency":1,"kind":"engine_point"})"}};
  };
  EXPECT_EQ(store->interrupt_abandoned(true, facts).value(), 1);
  auto rows = store->runs("sw").value();
  EXPECT_EQ(rows.at(0).state, sweep::RunState::Ok);
  EXPECT_EQ(rows.at(1).state, sweep::RunState::Interrupted);
  EXPECT_EQ(rows.at(1).ended_at, "2026-07-11T09:30:02Z");
  EXPECT_EQ(rows.at(1).engine_log_tail, "tail of 2");
  EXPECT_EQ(rows.at(1).stderr_text, "[bench] x\n");
  // How far it came: the figures it wrote before the controller went.
  EXPECT_EQ(store->figures(rows.at(1).benchmark_id).value(),
            std::vector<std::string>{R"({"concurrency":1,"kind":"engine_point"})"});
  EXPECT_EQ(rows.at(2).state, sweep::RunState::Running);
  EXPECT_EQ(store->interrupt_abandoned().value(), 1);
  rows = store->runs("sw").value();
  EXPECT_EQ(rows.at(2).state, sweep::RunState::Interrupted);
  EXPECT_EQ(rows.at(2).ended_at, "");
  EXPECT_EQ(rows.at(0).ended_at.empty(), false);
}

TEST(Store, ASecondControllerIsRefusedNamingTheFirstsPid) {
  TempDir dir;
  const std::string path = (dir.path() / "s.db").string();
  auto first = sweep::Store::open(path);
  ASSERT_TRUE(first->claim());
  auto second = sweep::Store::open(path);
  ASSERT_TRUE(second);  // reading is fine: status works beside a running sweep
  auto claimed = second->claim();
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error(), "store " + path + " is in use by another controller (pid " +
                                 std::to_string(::getpid()) + ")");
}

// A controller killed a moment ago can leave its lock to a child still
// dying: the next controller waits for it rather than being refused.
TEST(Store, ALockLeftToADyingChildOfAGoneControllerIsWaitedFor) {
  TempDir dir;
  const std::string path = (dir.path() / "s.db").string();
  ASSERT_TRUE(sweep::Store::open(path));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t controller = ::fork();
  ASSERT_GE(controller, 0);
  if (controller == 0) {
    auto held = sweep::Store::open(path);
    if (!held || !held->claim()) ::_exit(1);
    if (::fork() == 0) {
      // The child inherits the lock and keeps it a little after its parent.
      (void)!::write(ready[1], "x", 1);
      ::usleep(700000);
      ::_exit(0);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(controller, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  auto store = sweep::Store::open(path);
  ASSERT_TRUE(store);
  const auto claimed = store->claim();
  EXPECT_TRUE(claimed) << claimed.error();
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(Store, AFileThatIsNotSqliteIsRefused) {
  TempDir dir;
  const std::string path = dir.write("s.db", "this is a text file, not a database\n");
  auto store = sweep::Store::open(path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "store " + path + " is not an SQLite database");
}

// Two controllers on one store are one too many whatever name each reaches
// it by.
TEST(Store, TheLockBelongsToTheFileNotToTheNameItIsReachedBy) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "data" / "sub");
  const std::string real = (dir.path() / "data" / "s.db").string();
  std::filesystem::create_symlink(real, dir.path() / "link.db");
  std::filesystem::create_directory_symlink(dir.path() / "data", dir.path() / "linked-dir");
  auto first = sweep::Store::open(real);
  ASSERT_TRUE(first->claim());
  for (const auto& alias :
       {dir.path() / "link.db", dir.path() / "linked-dir" / "s.db",
        dir.path() / "data" / "." / "s.db", dir.path() / "data" / "sub" / ".." / "s.db"}) {
    auto second = sweep::Store::open(alias.string());
    ASSERT_TRUE(second) << second.error();
    auto claimed = second->claim();
    ASSERT_FALSE(claimed) << alias;
    EXPECT_EQ(claimed.error(), "store " + alias.string() +
                                   " is in use by another controller (pid " +
                                   std::to_string(::getpid()) + ")");
  }
}

// An SQLite file made by `sql` through SQLite itself, as another program would.
std::string sqlite_file(const TempDir& dir, const std::string& name, const std::string& sql) {
  const std::string path = (dir.path() / name).string();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ForeignFile {
  const char* what;
  const char* sql;
  const char* controller_fault;  // after "store PATH "
  const char* reader_fault;
};

class ForeignSqliteFile : public testing::TestWithParam<ForeignFile> {};

// Neither the controller nor a reader changes a file it refuses: not its
// journal mode, not its tables. A reader changes no file at all.
TEST_P(ForeignSqliteFile, IsRefusedAndLeftByteForByteAsItWas) {
  TempDir dir;
  const auto& c = GetParam();
  const std::string path = sqlite_file(dir, "s.db", c.sql);
  const std::string before = bytes_of(path);
  auto reader = sweep::Store::open_read_only(path);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), "store " + path + " " + c.reader_fault);
  auto controller = sweep::Store::open(path);
  if (std::string(c.controller_fault).empty()) {
    EXPECT_TRUE(controller) << controller.error();
    return;
  }
  ASSERT_FALSE(controller);
  EXPECT_EQ(controller.error(), "store " + path + " " + c.controller_fault);
  EXPECT_EQ(bytes_of(path), before);
  EXPECT_EQ(query(path, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForeignSqliteFile,
    testing::Values(ForeignFile{"another_programs", "CREATE TABLE mail(id INTEGER, body TEXT)",
                                "is an SQLite database of something else, not a sweep store",
                                "is an SQLite database of something else, not a sweep store"},
                    ForeignFile{"newer_store", "CREATE TABLE runs(x); PRAGMA user_version=99",
                                "has schema version 99, newer than this program's 4",
                                "has schema version 99, newer than this program's 4"},
                    // The controller makes a store of an empty file; a reader does not.
                    ForeignFile{"empty_database", "PRAGMA user_version=0", "",
                                "holds no sweep runs yet"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Store, AReaderReadsAStoreBesideItsControllerWithoutWriting) {
  TempDir dir;
  const std::string path = (dir.path() / "s.db").string();
  auto store = sweep::Store::open(path);
  ASSERT_TRUE(store->claim());
  auto id = store->begin_run({"sw", "a", "{}", "serving", std::nullopt});
  ASSERT_TRUE(store->add_record(*id, 0, R"({"event":"result"})"));
  ASSERT_TRUE(store->add_figure(*id, 0, R"({"kind":"engine_point"})"));
  auto reader = sweep::Store::open_read_only(path);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->runs("sw").value().size(), 1u);
  EXPECT_EQ(reader->records(*id).value().size(), 1u);
  EXPECT_EQ(reader->figures(*id).value().size(), 1u);
  EXPECT_FALSE(reader->begin_run({"sw", "b", "{}", "serving", std::nullopt}));
}

// Two programs that open a store not yet made at the same moment (the
// controller and a status command) both get it; neither makes its tables
// a second time.
TEST(Store, TwoOpenersOfANewStoreBothGetIt) {
  TempDir dir;
  for (int round = 0; round < 20; ++round) {
    const std::string path = (dir.path() / ("s" + std::to_string(round) + ".db")).string();
    std::vector<std::string> faults(4);
    std::vector<std::thread> openers;
    for (auto& fault : faults)
      openers.emplace_back([&path, &fault] {
        auto store = sweep::Store::open(path);
        if (!store) fault = store.error();
      });
    for (auto& opener : openers) opener.join();
    for (const auto& fault : faults) EXPECT_EQ(fault, "") << "round " << round;
  }
}

}  // namespace
