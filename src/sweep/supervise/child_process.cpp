#include "sweep/supervise/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "sweep/supervise/process_tree.hpp"
#include "sweep/supervise/stop_signal.hpp"

extern char** environ;

namespace sweep {
namespace {

std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced = replaced || k == name;
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

std::expected<pid_t, SpawnFault> spawn_child(const ChildSpec& spec) {
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> env_text = merged_environment(spec.env);
  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(null_fd);
    return std::unexpected(SpawnFault{std::string("pipe: ") + std::strerror(errno)});
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    ::close(null_fd);
    return std::unexpected(SpawnFault{std::string("fork: ") + std::strerror(err)});
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the controller died before prctl
    reset_signals_in_child();
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(spec.stdout_fd >= 0 ? spec.stdout_fd : null_fd, STDOUT_FILENO);
    ::dup2(spec.stderr_fd >= 0 ? spec.stderr_fd : null_fd, STDERR_FILENO);
    ::execvpe(argv[0], argv.data(), envp.data());
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  // The group is set on both sides so a signal sent right away reaches it.
  ::setpgid(pid, pid);
  ::close(report[1]);
  ::close(null_fd);
  int err = 0;
  ssize_t n = 0;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(SpawnFault{spec.argv.front() + ": " + std::strerror(err), true});
  }
  return pid;
}

std::optional<int> reap_if_ended(pid_t pid) {
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == pid) return status;
  return std::nullopt;
}

int stop_group(pid_t pid, double grace_s, std::optional<int> status) {
  if (!status) {
    ::kill(-pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace_s);
    while (!(status = reap_if_ended(pid)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Whatever is left of the group (workers the child started) goes too.
  ::kill(-pid, SIGKILL);
  if (!status) {
    int s = 0;
    while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
    }
    status = s;
  }
  return *status;
}

int stop_engine(pid_t pid, double grace_s, std::optional<int> status) {
  using Clock = std::chrono::steady_clock;
  const pid_t self = ::getpid();
  // One pass: reap what has ended below us, signal what is left; whether
  // anything is left.
  const auto pass = [&](int sig) {
    if (!status) status = reap_if_ended(pid);
    const auto below = descendants_of(self, process_table());
    for (const auto& e : below) {
      if (e.ppid == self && e.state == 'Z') {
        int s = 0;
        if (::waitpid(e.pid, &s, WNOHANG) == e.pid && e.pid == pid) status = s;
      } else if (sig != 0 && e.state != 'Z' && e.pgid != pid) {
        // The group had its signal: a second SIGTERM may cut short the
        // shutdown an engine began on the first.
        ::kill(e.pid, sig);
      }
    }
    return !below.empty() || !status;
  };
  // The group outlives a reaped leader while members remain, so its id
  // still names them.
  ::kill(-pid, SIGTERM);
  pass(SIGTERM);
  const auto grace_until = Clock::now() + std::chrono::duration<double>(grace_s);
  while (pass(0) && Clock::now() < grace_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // SIGKILL cannot be refused, but a process may fork while we look: look
  // again until nothing is left, within a bound for one stuck in the kernel.
  const auto until = Clock::now() + std::chrono::seconds(5);
  ::kill(-pid, SIGKILL);
  while (pass(SIGKILL) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!status) {
    int s = 0;
    while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
    }
    status = s;
  }
  return *status;
}

}  // namespace sweep
