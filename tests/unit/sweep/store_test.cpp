#include "sweep/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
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
  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"2"});
  EXPECT_EQ(query(path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST(Store, AVersionOneStoreGainsTheSlurmJobColumnAndKeepsItsRows) {
  TempDir dir;
  const std::string path = (dir.path() / "s.db").string();
  {
    // The schema as version 1 wrote it, with one finished run.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL;"
                           "CREATE TABLE runs(benchmark_id INTEGER PRIMARY KEY, sweep TEXT NOT "
                           "NULL, recipe TEXT NOT NULL, params TEXT NOT NULL, state TEXT NOT NULL, "
                           "objective TEXT, bench_version TEXT, bar_metric TEXT, bar_value REAL, "
                           "incumbent_benchmark_id INTEGER, started_at TEXT NOT NULL, ended_at "
                           "TEXT, exit_status INTEGER, columns TEXT, note TEXT, engine_log_tail "
                           "TEXT, stderr TEXT);"
                           "CREATE TABLE records(benchmark_id INTEGER NOT NULL, seq INTEGER NOT "
                           "NULL, record TEXT NOT NULL, PRIMARY KEY(benchmark_id, seq));"
                           "INSERT INTO runs(sweep, recipe, params, state, started_at) "
                           "VALUES('sw', 'a', '{}', 'ok', '2026-01-01T00:00:00Z');"
                           "PRAGMA user_version=1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto store = sweep::Store::open(path);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(query(path, "PRAGMA user_version"), std::vector<std::string>{"2"});
  auto id = store->begin_run({"sw", "b", "{}", "serving", std::nullopt});
  ASSERT_TRUE(store->set_slurm_job(*id, "42"));
  const auto rows = store->runs("sw").value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].state, "ok");
  EXPECT_EQ(rows[0].slurm_job_id, "");
  EXPECT_EQ(rows[1].slurm_job_id, "42");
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
  ASSERT_TRUE(
      store->finish_run(*id, {"dominated", "bench-v2:x", 0, R"({"c":1})", "", "log", "err"}));
  auto rows = store->runs("sw");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = rows->at(0);
  EXPECT_EQ(r.state, "dominated");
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

TEST(Store, ResumingMarksOnlyRunningRowsInterrupted) {
  TempDir dir;
  const std::string path = (dir.path() / "s.db").string();
  {
    auto store = sweep::Store::open(path);
    ASSERT_TRUE(store);
    auto done = store->begin_run({"sw", "a", "{}", "serving", std::nullopt});
    ASSERT_TRUE(store->finish_run(*done, {"ok", "v", 0, "{}", "", "", ""}));
    ASSERT_TRUE(store->begin_run({"sw", "b", "{}", "serving", std::nullopt}));
    auto submitted = store->begin_run({"sw", "c", "{}", "serving", std::nullopt});
    ASSERT_TRUE(store->set_slurm_job(*submitted, "17"));
  }
  auto store = sweep::Store::open(path);
  ASSERT_TRUE(store->claim());
  // The Slurm controller adopts the submitted job; the local one runs it again.
  EXPECT_EQ(store->interrupt_abandoned(true).value(), 1);
  auto rows = store->runs("sw").value();
  EXPECT_EQ(rows.at(0).state, "ok");
  EXPECT_EQ(rows.at(1).state, "interrupted");
  EXPECT_FALSE(rows.at(1).ended_at.empty());
  EXPECT_EQ(rows.at(2).state, "running");
  EXPECT_EQ(store->interrupt_abandoned().value(), 1);
  EXPECT_EQ(store->runs("sw").value().at(2).state, "interrupted");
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

TEST(Store, AFileThatIsNotSqliteIsRefused) {
  TempDir dir;
  const std::string path = dir.write("s.db", "this is a text file, not a database\n");
  auto store = sweep::Store::open(path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "store " + path + " is not an SQLite database");
}

}  // namespace
