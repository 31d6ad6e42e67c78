// Whole sweeps on this host over the engine simulator: pruning against the
// first recipe, resume, engines that fail to start, bad input, stopping
// the controller by signal or by SIGKILL, and the figures kept per run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "e2e/sweep_support.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "sweep/store/store.hpp"

namespace {

using namespace std::chrono_literals;
using sweep_e2e::Controller;
using sweep_e2e::read_file;
using sweep_e2e::sim;
using sweep_e2e::wait_for;
using test_support::TempDir;

std::string sweep_text(const std::string& recipes, const std::string& extra = "") {
  return sweep_e2e::sweep_text("sim", recipes, extra);
}

std::vector<sweep::RunRow> rows_of(const std::string& store) {
  return sweep_e2e::rows_of(store, "sim");
}

test_support::ProcessResult sweep_cmd(const std::vector<std::string>& args,
                                      std::chrono::milliseconds timeout = 120s) {
  std::vector<std::string> argv{MORVANE_SWEEP_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run_process(argv, {}, timeout);
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Whether run `id` has records yet; the controller creates the store.
bool has_records(const std::string& store, std::int64_t id) {
  if (!std::filesystem::exists(store)) return false;
  auto s = sweep::Store::open(store);
  return s && !s->records(id).value_or(std::vector<std::string>{}).empty();
}

// The port the simulator of run `id` announced in its log.
int engine_port(const std::string& store, std::int64_t id) {
  std::ifstream log(store + ".logs/" + std::to_string(id) + ".engine.log");
  std::string word;
  int port = 0;
  log >> word >> port;
  return word == "port" ? port : 0;
}

bool answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(SweepLocal, AClearlyWorseRecipeIsDominatedByTheFirstAndAResumeChangesNothing) {
  TempDir dir;
  const std::string sweep =
      dir.write("sim.json", sweep_text(R"([{"name": "fast", "params": {"itl": 1}},
                                 {"name": "slow", "params": {"itl": 6}},
                                 {"name": "fast-again", "params": {"itl": 1}}])"));
  const std::string store = (dir.path() / "sim.db").string();
  const auto run = sweep_cmd({"run", sweep});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.empty());
  for (const auto& line : lines_of(run.err)) EXPECT_TRUE(line.starts_with("[sweep] ")) << line;
  EXPECT_NE(run.err.find("[sweep] recipe 2 of 3 started: slow (benchmark 2)"), std::string::npos);
  EXPECT_NE(run.err.find("[sweep] slow: dominated by benchmark 1 (itl_p50_ms at best"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("ladder points not needed: c=2"), std::string::npos);

  const auto rows = rows_of(store);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].state, sweep::RunState::Ok);
  EXPECT_FALSE(rows[0].bar_value);  // nothing to beat yet
  EXPECT_EQ(rows[1].state, sweep::RunState::Dominated);
  EXPECT_EQ(rows[1].bar_metric, "itl_p50_ms");
  EXPECT_EQ(rows[1].incumbent_benchmark_id, rows[0].benchmark_id);
  EXPECT_EQ(rows[2].state, sweep::RunState::Ok);
  EXPECT_EQ(rows[2].params, R"({"itl":1})");
  auto s = sweep::Store::open(store);
  const auto records = s->records(rows[1].benchmark_id).value();
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records.back().find(R"("status":"dominated")"), std::string::npos);
  EXPECT_EQ(records.back().find(R"("incumbent_benchmark_id":1)") == std::string::npos, false);
  for (const auto& r : rows) EXPECT_FALSE(answers(engine_port(store, r.benchmark_id)));

  const auto status = sweep_cmd({"status", sweep});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  const auto table = lines_of(status.out);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_TRUE(table[2].starts_with("slow ")) << table[2];
  EXPECT_NE(table[2].find("dominated"), std::string::npos);

  const std::string report_bin =
      (std::filesystem::path(MORVANE_SWEEP_BIN).parent_path() / "morvane-report").string();
  const std::string csv = (dir.path() / "board.csv").string();
  const auto board = test_support::run_process({report_bin, "--store", store, "--csv", csv});
  ASSERT_EQ(board.exit_code, 0) << board.err;
  EXPECT_NE(board.out.find(R"(#2 slow {"itl":6})"), std::string::npos) << board.out;
  EXPECT_NE(board.out.find("dominated: lost to #1 fast"), std::string::npos) << board.out;
  EXPECT_NE(read_file(csv).find("lost to #1 fast"), std::string::npos);
  // Each option also takes its value after "=".
  const std::string csv_eq = (dir.path() / "board-eq.csv").string();
  const auto board_eq =
      test_support::run_process({report_bin, "--store=" + store, "--csv=" + csv_eq});
  ASSERT_EQ(board_eq.exit_code, 0) << board_eq.err;
  EXPECT_EQ(board_eq.out, board.out);
  EXPECT_EQ(read_file(csv_eq), read_file(csv));
  // A mistyped store is said to be missing, and not made.
  const std::string typo = (dir.path() / "typo.db").string();
  const auto missing = test_support::run_process({report_bin, "--store", typo});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("no store"), std::string::npos) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(typo));
  // Another program's database is refused and left exactly as it was: no
  // journal switched, no table made.
  const std::string foreign = (dir.path() / "mail.db").string();
  {
    sqlite3* db = nullptr;
    sqlite3_open(foreign.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE mail(id INTEGER, body TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const std::string foreign_bytes = read_file(foreign);
  const auto refused = test_support::run_process({report_bin, "--store", foreign});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("not a sweep store"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(foreign), foreign_bytes);
  EXPECT_FALSE(std::filesystem::exists(foreign + "-wal"));

  const auto again = sweep_cmd({"run", sweep});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  const auto after = rows_of(store);
  ASSERT_EQ(after.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i].ended_at, rows[i].ended_at);
}

TEST(SweepLocal, EnginesThatCannotServeAndJobsThatDoNotValidateEndWithTheirReason) {
  TempDir dir;
  const std::string sweep =
      dir.write("sim.json", R"({"name": "sim",
    "engine": {"command": ["{program}", "--port", "{port}", "--models-status", "{models}", "--fast"],
               "readyTimeoutS": 1.5, "stopGraceS": 2},
    "job": {"model": "sim-model", "profile": "balanced", "objective": "interactive",
            "maxParallel": 1, "corpusDir": ")" +
                                test_support::source_root() +
                                R"(/prompt-corpus/bench-v2"},
    "recipes": [
      {"name": "missing", "params": {"program": "/nonexistent/engine", "models": 200}},
      {"name": "exits", "params": {"program": "/bin/false", "models": 200}},
      {"name": "exits-zero", "params": {"program": "/bin/true", "models": 200}},
      {"name": "never-ready", "params": {"program": ")" +
                                sim() + R"(", "models": 503}},
      {"name": "bad-job", "params": {"program": ")" +
                                sim() + R"(", "models": 200}, "job": {"profile": "huge"}}]})");
  const auto run = sweep_cmd({"run", sweep});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto rows = rows_of((dir.path() / "sim.db").string());
  ASSERT_EQ(rows.size(), 5u);
  struct Want {
    const char* state;
    const char* note;
  };
  const Want want[] = {
      {"engine_failed", "cannot start the engine: /nonexistent/engine: No such file or directory"},
      {"engine_failed",
       "the engine exited with status 1 before it answered GET /v1/models with 200"},
      // A launcher that succeeds and leaves nothing running is no engine.
      {"engine_failed",
       "the engine exited with status 0 before it answered GET /v1/models with 200"},
      {"engine_failed", "the engine did not answer GET /v1/models with 200 within 1.5 s"},
      {"invalid", "job is invalid: unknown profile 'huge'"},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(sweep::to_text(rows[i].state), want[i].state) << rows[i].recipe;
    EXPECT_EQ(rows[i].note, want[i].note) << rows[i].recipe;
    // A recipe that ends before its harness starts still gets its verdict line.
    EXPECT_NE(run.err.find("[sweep] " + rows[i].recipe + ": " + want[i].state), std::string::npos)
        << run.err;
  }
}

TEST(SweepLocal, BadInputStopsTheControllerWithOneErrorLineBeforeAnythingStarts) {
  TempDir dir;
  const std::string good = sweep_text(R"([{"name": "a", "params": {"itl": 1}}])");
  dir.write("not-sqlite.db", "plain text\n");
  dir.write("logs_a_file.db.logs", "a file where the engine logs' directory goes\n");
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // a part of the one error line
  };
  const Case cases[] = {
      {"not_json", "{\"name\": }", "syntax error at line 1 column 10"},
      {"unknown_key", R"({"name":"x","enigne":{}})", "unknown key \"enigne\" in the sweep"},
      {"unknown_placeholder", sweep_text(R"([{"name": "a", "params": {"itl": 1}}, {"name": "b"}])"),
       "unknown placeholder {itl} in engine.command (recipe \"b\")"},
      {"store_not_sqlite",
       sweep_text(R"([{"name": "a", "params": {"itl": 1}}])", R"(, "store": "not-sqlite.db")"),
       "not-sqlite.db is not an SQLite database"},
      {"store_unwritable",
       sweep_text(R"([{"name": "a", "params": {"itl": 1}}])", R"(, "store": "no/such/dir/s.db")"),
       "unable to open database file"},
      // Faults that would end every recipe as if it were the recipe's own.
      {"sweep_job_invalid",
       replaced(sweep_text(R"([{"name": "a", "params": {"itl": 1}}])"), R"("profile": "balanced")",
                R"("profile": "huge")"),
       "the sweep's job is invalid: unknown profile 'huge', in recipe \"a\""},
      {"logs_a_file", good, "logs_a_file.db.logs is not a directory"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write(std::string(c.what) + ".json", c.text);
    const auto run = sweep_cmd({"run", path}, 10s);
    EXPECT_EQ(run.exit_code, 1) << c.what;
    const auto lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 1u) << c.what << ": " << run.err;
    EXPECT_TRUE(lines[0].starts_with("[sweep] error: ")) << lines[0];
    EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
    EXPECT_TRUE(rows_of((dir.path() / (std::string(c.what) + ".db")).string()).empty()) << c.what;
  }

  // A second controller on a store that one holds is refused at once.
  const std::string path = dir.write("held.json", good);
  auto held = sweep::Store::open((dir.path() / "held.db").string());
  ASSERT_TRUE(held->claim());
  const auto run = sweep_cmd({"run", path}, 10s);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(
      run.err.find("is in use by another controller (pid " + std::to_string(::getpid()) + ")"),
      std::string::npos)
      << run.err;
}

// The engine is "./engine.sh" beside the sweep file, and the controller runs
// elsewhere. The first run cannot open its engine log (a directory stands
// there): that is this host's fault, not the recipe's, so its row is left
// to run again, the controller says so and exits 1, and the next run runs it.
TEST(SweepLocal, AHostFaultLeavesTheRowToRunAgainAndARelativeEngineIsFoundBesideTheSweep) {
  TempDir dir;
  dir.write("sweeps/engine.sh", "#!/bin/sh\nport=$1 itl=$2\nshift 2\nexec \"" + sim() +
                                    "\" --port \"$port\" --itl-ms \"$itl\" \"$@\"\n");
  std::filesystem::permissions(dir.path() / "sweeps/engine.sh", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  const std::string sweep =
      dir.write("sweeps/sim.json", replaced(sweep_text(R"([{"name": "first", "params": {"itl": 1}},
                                                        {"name": "second", "params": {"itl": 1}}])"),
                                            sim() + R"(", "--port", "{port}", "--itl-ms", "{itl}")",
                                            R"(./engine.sh", "{port}", "{itl}")"));
  ASSERT_NE(read_file(sweep).find("./engine.sh"), std::string::npos);
  const std::string store = (dir.path() / "sweeps/sim.db").string();
  std::filesystem::create_directories(store + ".logs/1.engine.log");

  const auto first = sweep_cmd({"run", sweep});
  EXPECT_EQ(first.exit_code, 1) << first.err;
  EXPECT_EQ(lines_of(first.err).back(),
            "[sweep] error: 1 of 2 recipe(s) have no verdict (first); run again to run them");
  auto rows = rows_of(store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].state, sweep::RunState::Interrupted);
  EXPECT_TRUE(rows[0].note.starts_with("not run: cannot open the engine log ")) << rows[0].note;
  EXPECT_EQ(rows[1].state, sweep::RunState::Ok) << rows[1].note;

  std::filesystem::remove(store + ".logs/1.engine.log");
  const auto again = sweep_cmd({"run", sweep});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  rows = rows_of(store);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].recipe, "first");
  EXPECT_EQ(rows[2].state, sweep::RunState::Ok) << rows[2].note;
}

class SweepStopSignal : public testing::TestWithParam<int> {};

TEST_P(SweepStopSignal, StopsHarnessAndEngineMarksTheRowInterruptedAndExits128PlusIt) {
  TempDir dir;
  const std::string sweep =
      dir.write("sim.json", sweep_text(R"([{"name": "long", "params": {"itl": 20}}])"));
  const std::string store = (dir.path() / "sim.db").string();
  Controller controller(sweep, (dir.path() / "err").string());
  ASSERT_TRUE(wait_for([&] { return has_records(store, 1); })) << read_file(dir.path() / "err");
  const int port = engine_port(store, 1);
  ASSERT_TRUE(answers(port));
  controller.signal(GetParam());
  const int status = controller.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
  EXPECT_FALSE(answers(port));
  const auto rows = rows_of(store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, sweep::RunState::Interrupted);
}

// SIGHUP is what a closed ssh session sends.
INSTANTIATE_TEST_SUITE_P(IntTermAndHup, SweepStopSignal, testing::Values(SIGINT, SIGTERM, SIGHUP));

// A launcher that starts the engine in a session of its own and exits 0, as
// a daemonizing launcher does: the daemon it leaves is the engine, whether it
// answers decides the row, and it is stopped with the row. The launcher also
// prints 3 MB, more than the log keeps, and then the API key it was given,
// which nothing kept may show.
TEST(SweepLocal, AnEngineThatLeavesItsGroupIsJudgedByItsAnswerAndStoppedWithItsRow) {
  TempDir dir;
  const std::string launcher =
      dir.write("launch.sh", R"(head -c 3000000 /dev/zero | tr '\0' .
echo
echo "launching with key $OPENAI_API_KEY"
setsid sh -c 'echo $$ > "$0"; exec "$@"' ")" +
                                 (dir.path() / "daemon").string() + R"(.$2.pid" ")" + sim() +
                                 R"(" --port "$1" --models-status "$2" --fast &
exit 0
)");
  const std::string sweep = dir.write("sim.json", R"({"name": "sim",
    "engine": {"command": ["/bin/sh", ")" + launcher + R"(", "{port}", "{models}"],
               "readyTimeoutS": 3, "stopGraceS": 2},
    "job": {"model": "sim-model", "profile": "balanced", "objective": "interactive",
            "maxParallel": 1, "corpusDir": ")" + test_support::source_root() +
                                                      R"(/prompt-corpus/bench-v2"},
    "recipes": [{"name": "serves", "params": {"models": 200}},
                {"name": "never-ready", "params": {"models": 503}}]})");
  const std::string key = "sk-test-4f1d9a";
  const auto run =
      test_support::run_process({MORVANE_SWEEP_BIN, "run", sweep}, {"OPENAI_API_KEY=" + key}, 120s);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string store = (dir.path() / "sim.db").string();
  const auto rows = rows_of(store);
  ASSERT_EQ(rows.size(), 2u);
  struct Want {
    const char* state;
    const char* note;  // "" when any
  };
  const Want want[] = {
      {"ok", ""},
      {"engine_failed", "the engine did not answer GET /v1/models with 200 within 3.0 s"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(sweep::to_text(row.state), want[i].state) << row.recipe << ": " << row.note;
    if (*want[i].note) {
      EXPECT_EQ(row.note, want[i].note);
    }
    const std::string log =
        read_file(store + ".logs/" + std::to_string(row.benchmark_id) + ".engine.log");
    EXPECT_NE(log.find("launching with key ***"), std::string::npos);
    EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_LT(log.size(), 2u * 1048576 + 200);
    EXPECT_NE(log.find(" bytes of the engine's output left out here"), std::string::npos);
    EXPECT_NE(row.engine_log_tail.find("launching with key ***"), std::string::npos)
        << row.engine_log_tail;
    EXPECT_EQ(row.engine_log_tail.find(key), std::string::npos);
    // The daemon wrote its pid before it became the simulator: it is gone.
    const std::string pid_text =
        read_file(dir.path() / ("daemon." + std::string(i == 0 ? "200" : "503") + ".pid"));
    const pid_t daemon = std::atoi(pid_text.c_str());
    ASSERT_GT(daemon, 0) << row.recipe;
    const bool alive = ::kill(daemon, 0) == 0;
    EXPECT_FALSE(alive) << row.recipe << ": simulator " << daemon << " still runs";
    if (alive) ::kill(daemon, SIGKILL);
  }
  EXPECT_NE(run.err.find("[sweep] the engine's launcher exited with status 0; what it left "
                         "running is the engine"),
            std::string::npos)
      << run.err;
}

// The value of `key` in the JSON object `line`, as text; "" when there is none.
std::string field_of(const std::string& line, const char* key) {
  boost::system::error_code ec;
  const auto v = boost::json::parse(line, ec);
  if (ec || !v.is_object() || !v.get_object().contains(key)) return "";
  const auto& f = v.get_object().at(key);
  return f.is_string() ? std::string(f.get_string()) : boost::json::serialize(f);
}

// The harness's figures of a run reach the store with its end: the lines of
// its figures file as written, in order, with the engine's view of each
// ladder point the run's records show.
TEST(SweepLocal, TheEngineViewOfEveryLadderPointIsStoredInTheRunsFigures) {
  TempDir dir;
  const std::string sweep =
      dir.write("sim.json", sweep_text(R"([{"name": "fast", "params": {"itl": 1}}])"));
  const std::string store = (dir.path() / "sim.db").string();
  const auto run = sweep_cmd({"run", sweep});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto rows = rows_of(store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, sweep::RunState::Ok) << rows[0].note;
  auto s = sweep::Store::open_read_only(store);
  ASSERT_TRUE(s) << s.error();
  const auto figures = s->figures(rows[0].benchmark_id).value();
  EXPECT_EQ(figures, lines_of(read_file(store + ".logs/1.figures.jsonl")));

  const auto records = s->records(rows[0].benchmark_id).value();
  std::vector<std::string> ladder;
  for (const auto& record : records)
    if (field_of(record, "event") == "point" && field_of(record, "phase") == "ladder")
      ladder.push_back(field_of(record, "concurrency"));
  ASSERT_FALSE(ladder.empty());
  std::vector<std::string> viewed;
  for (const auto& figure : figures)
    if (field_of(figure, "kind") == "engine_point")
      viewed.push_back(field_of(figure, "concurrency"));
  // Other points (a repeat, the probe) may be viewed too; every ladder
  // point is, in the order it was measured.
  auto at = viewed.begin();
  for (const auto& c : ladder) {
    at = std::find(at, viewed.end(), c);
    ASSERT_NE(at, viewed.end()) << "no engine_point for c=" << c << " in order";
    ++at;
  }
}

// A second controller that reaches the store through a symbolic link meets
// the first one's lock: the live run is not called abandoned nor run again.
TEST(SweepLocal, ASecondControllerThroughASymlinkedStoreIsRefused) {
  TempDir dir;
  const std::string recipes = R"([{"name": "long", "params": {"itl": 20}}])";
  const std::string sweep = dir.write("sim.json", sweep_text(recipes));
  const std::string store = (dir.path() / "sim.db").string();
  std::filesystem::create_symlink(store, dir.path() / "link.db");
  const std::string other = dir.write("other.json", sweep_text(recipes, R"(, "store": "link.db")"));
  Controller controller(sweep, (dir.path() / "err").string());
  ASSERT_TRUE(wait_for([&] { return has_records(store, 1); })) << read_file(dir.path() / "err");
  const auto second = sweep_cmd({"run", other}, 10s);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("is in use by another controller (pid "), std::string::npos)
      << second.err;
  const auto rows = rows_of(store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, sweep::RunState::Running);
  controller.signal(SIGTERM);
  controller.wait();
}

TEST(SweepLocal, AfterSigkillNoEngineIsLeftFinishedRowsStayAndTheRecipeRunsAgain) {
  TempDir dir;
  const std::string sweep =
      dir.write("sim.json", sweep_text(R"([{"name": "first", "params": {"itl": 1}},
                                           {"name": "second", "params": {"itl": 20}}])"));
  const std::string store = (dir.path() / "sim.db").string();
  {
    Controller controller(sweep, (dir.path() / "err").string());
    ASSERT_TRUE(wait_for([&] { return has_records(store, 2); }));
    const int port = engine_port(store, 2);
    ASSERT_TRUE(answers(port));
    controller.signal(SIGKILL);
    controller.wait();
    EXPECT_TRUE(wait_for([&] { return !answers(port); }, 5s));
  }
  const auto before = rows_of(store);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].state, sweep::RunState::Ok);
  EXPECT_EQ(before[1].state, sweep::RunState::Running);
  // The harness's job is kept with the run's logs, not left in a temporary
  // directory, and its standard error is copied there as it arrives.
  EXPECT_TRUE(std::filesystem::exists(store + ".logs/2.job.json"));
  const std::string harness_err = read_file(store + ".logs/2.bench.log");

  // A second passes before the rerun: it must not stand as the run's end.
  const std::string gone_by = sweep::utc_now();
  std::this_thread::sleep_for(1100ms);
  // Faster now, so the rerun is short.
  const std::string quick =
      dir.write("sim.json", sweep_text(R"([{"name": "first", "params": {"itl": 1}},
                                           {"name": "second", "params": {"itl": 1}}])"));
  const auto run = sweep_cmd({"run", quick});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto after = rows_of(store);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].ended_at, before[0].ended_at);
  EXPECT_EQ(after[0].state, sweep::RunState::Ok);
  EXPECT_EQ(after[1].state, sweep::RunState::Interrupted);
  // What the gone run left is kept: its engine's last lines, and its last
  // sign of life rather than the time the rerun found it.
  EXPECT_NE(after[1].engine_log_tail.find("port "), std::string::npos) << after[1].engine_log_tail;
  EXPECT_EQ(after[1].stderr_text, harness_err);
  EXPECT_FALSE(after[1].ended_at.empty());
  EXPECT_LE(after[1].ended_at, gone_by);
  EXPECT_EQ(after[2].recipe, "second");
  EXPECT_EQ(after[2].state, sweep::RunState::Ok);
}

}  // namespace
