#pragma once
// What the sweep end-to-end tests share: a sweep file over the engine
// simulator, the store's rows, waiting for a condition, and a controller in
// the background that a test can signal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.hpp"
#include "sweep/store/store.hpp"

extern char** environ;

namespace sweep_e2e {

using namespace std::chrono_literals;

inline std::string sim() { return test_support::tool_path("morvane-engine-sim"); }

// A sweep named `name` over the simulator: interactive objective (c = 1 and
// the top), the repository's corpus, the token gap as the param `itl`.
// `extra` is added to the top-level object (", \"key\": ...").
inline std::string sweep_text(const std::string& name, const std::string& recipes,
                              const std::string& extra = "") {
  return R"({"name": ")" + name + R"(", "engine": {"command": [")" + sim() +
         R"(", "--port", "{port}", "--itl-ms", "{itl}", "--ttft-ms", "5",
      "--tokens-per-event", "8"], "readyTimeoutS": 20, "stopGraceS": 5},
    "job": {"model": "sim-model", "profile": "balanced", "objective": "interactive",
            "maxParallel": 2, "corpusDir": ")" +
         test_support::source_root() + R"(/prompt-corpus/bench-v2"},
    "recipes": )" +
         recipes + extra + "}";
}

// The sweep's rows; none while the controller has not made the store.
inline std::vector<sweep::RunRow> rows_of(const std::string& store, const std::string& name) {
  if (!std::filesystem::exists(store)) return {};
  auto s = sweep::Store::open(store);
  return s ? s->runs(name).value_or(std::vector<sweep::RunRow>{}) : std::vector<sweep::RunRow>{};
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// `morvane-sweep run SWEEP` in the background, its standard error in a file,
// "NAME=value" entries added to its environment; killed when the object goes.
class Controller {
 public:
  Controller(const std::string& sweep, const std::string& err_path,
             const std::vector<std::string>& extra_env = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args{MORVANE_SWEEP_BIN, "run", sweep};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      bool replaced = false;
      for (const auto& x : extra_env)
        replaced = replaced || entry.starts_with(x.substr(0, x.find('=') + 1));
      if (!replaced) env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Controller() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  void signal(int sig) const { ::kill(pid_, sig); }
  // Its wait status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace sweep_e2e
