/*
 * Runs the engine simulator as a child process with its standard output on a pipe and learns its
 * port from the first line it prints. The constructor ends with a port or throws; stop() serves
 * both the failed start and the destructor, ending and reaping the child before it closes the
 * pipe.
 */
#include "simulator_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace bench {

namespace {

std::string simulator_path() {
  if (const char* dir = std::getenv("MORVANE_TOOLS_DIR"))
    return std::string(dir) + "/morvane-engine-sim";
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "tools" / "morvane-engine-sim").string();
}

}  // namespace

SimulatorProcess::SimulatorProcess(std::vector<std::string> args) {
  args.insert(args.begin(), {simulator_path(), "--port", "0"});
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy made on descriptor 1 does not
  // inherit the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  out_fd_ = out[0];
  if (spawned != 0) {
    ::close(out_fd_);
    throw std::runtime_error("cannot start " + args[0]);
  }
  std::string line;
  char c;
  pollfd p{out_fd_, POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(out_fd_, &c, 1) == 1 && c != '\n') line += c;
  if (!line.starts_with("port ")) {
    // The destructor does not run when a constructor throws, so the child has to be stopped here.
    stop();
    throw std::runtime_error("simulator said: " + line);
  }
  port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
}

SimulatorProcess::~SimulatorProcess() { stop(); }

void SimulatorProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

}  // namespace bench
