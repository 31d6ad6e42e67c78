/*
 * Starts programs with fork and execve and collects what they print through pipes. Both ways of
 * running share spawn, which makes the child leader of its own process group, and wait_exit, which
 * reaps it. A one-shot run polls standard output and standard error together until both close or
 * the deadline passes, while BackgroundProcess keeps the child and its output pipe open for
 * reading line by line. Kills go to the negative pid, so they also reach helpers the child started
 * in its group.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Builds the argument and environment arrays before the fork, which leaves only system calls for
// the child to make. execve does not search PATH, so argv[0] must be a path. A failed exec shows
// up as exit code 127. The caller still owns out_fd and err_fd afterwards.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            int out_fd, int err_fd) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool overridden = false;
    // The comparison includes the "=", so an extra "PATH=/x" replaces "PATH=/bin" but leaves
    // "PATHS=/y" alone.
    for (const auto& x : extra_env)
      if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) overridden = true;
    if (!overridden) env_strings.push_back(entry);
  }
  for (const auto& x : extra_env) env_strings.push_back(x);
  // These arrays point into argv and env_strings, so env_strings must be complete first: growing
  // it later could move the text and leave dangling pointers.
  std::vector<char*> c_argv, c_env;
  for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
  c_argv.push_back(nullptr);
  for (const auto& e : env_strings) c_env.push_back(const_cast<char*>(e.c_str()));
  c_env.push_back(nullptr);

  // Taken before the fork, because the child compares its parent with this value to notice that
  // the test has already gone.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A test that dies before its destructors run (a sanitizer's abort, a
    // time-out kill) takes its children with it; a child forked just as the
    // test died sees its new parent and leaves at once.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // The test's own sockets (a scripted engine's listener above all) must
    // not live on in the child.
    ::close_range(3, ~0U, 0);
    ::setpgid(0, 0);
    ::execve(c_argv[0], c_argv.data(), c_env.data());
    ::_exit(127);
  }
  // Also from this side, so a kill of the group right after the fork cannot
  // miss a child that has not yet made its group.
  ::setpgid(pid, pid);
  return pid;
}

// Waits until the child ends, retrying when a signal interrupts the wait. Gives the exit code, or
// -1 if a signal ended the child; `signal` is written only in that second case.
int wait_exit(pid_t pid, rusage* usage = nullptr, int* signal = nullptr) {
  int status = 0;
  while (::wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
  }
  if (signal != nullptr && WIFSIGNALED(status)) *signal = WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reading both pipes in one loop keeps a child from stalling on a full standard error while the
// test waits for its standard output. The loop ends when both pipes close, so a helper that
// inherited them can keep it going until the deadline.
ProcessResult run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                  std::chrono::milliseconds timeout, std::chrono::milliseconds read_delay) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // A late reader's pipe starts full, so the child's first write already
  // finds no room; the filler is read back and dropped.
  std::size_t filler = 0;
  if (read_delay.count() > 0) {
    ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(out[0], F_SETPIPE_SZ, 4096);
    // Writes until the non-blocking pipe refuses more. A pipe of 4096 bytes takes eight blocks of
    // 512, which leaves `filler` at 4096.
    const char zeros[512] = {};
    for (ssize_t n; (n = ::write(out[1], zeros, sizeof zeros)) > 0;)
      filler += static_cast<std::size_t>(n);
  }
  // The write ends are closed here right after the spawn; while this process held them, the reads
  // below would never see end of file.
  pid_t pid = spawn(argv, extra_env, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);

  ProcessResult result;
  const auto start = Clock::now();
  const auto deadline = start + timeout;
  const auto read_from = start + read_delay;
  // Standard output starts with no requested events, so its data does not wake the poll before
  // `read_from`. Hang-up is reported regardless, so the output of a child that ends early is read
  // at once.
  pollfd fds[2] = {{out[0], 0, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto now = Clock::now();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    if (now >= read_from) {
      fds[0].events = POLLIN;
    } else {
      // The cast drops fractions, so 99.6 ms becomes 99; the added millisecond makes the poll wake
      // after `read_from` instead of spinning just before it.
      left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(read_from - now) +
                                std::chrono::milliseconds(1));
    }
    // A time-out or an interrupted poll goes round again, where the deadline is checked afresh.
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report only a hang-up, and it takes a read returning 0 to learn that
      // nothing is left.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on being watched with the same
        // array.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Only a time-out leaves descriptors open here.
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  rusage usage{};
  int code = wait_exit(pid, &usage, &result.signal);
  // A child may exit by itself just before the kill arrives; a timed-out run still reports -1.
  result.exit_code = result.timed_out ? -1 : code;
  result.peak_rss_kb = usage.ru_maxrss;
  // The filler entered the pipe first, so it is at the front of the output. After a time-out less
  // than that may have been read, hence the minimum.
  result.out.erase(0, std::min(filler, result.out.size()));
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env,
                          std::chrono::milliseconds timeout) {
  return run(argv, extra_env, timeout, std::chrono::milliseconds(0));
}

ProcessResult run_process_read_late(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds read_delay,
                                    std::chrono::milliseconds timeout) {
  return run(argv, {}, timeout, read_delay);
}

// Standard error is discarded; only standard output can be read back, through the pipe end kept in
// out_fd_.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extra_env) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = spawn(argv, extra_env, out[1], err);
  ::close(out[1]);
  ::close(err);
  out_fd_ = out[0];
}

BackgroundProcess::~BackgroundProcess() { kill(); }

// Can be called again, as the destructor does after an explicit kill: the fields set to -1 make
// the second call do nothing. Waiting for the child leaves no zombie.
void BackgroundProcess::kill() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    wait_exit(pid_);
    pid_ = -1;
  }
  if (out_fd_ >= 0) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
}

// An empty line in the output also gives "", so a caller cannot tell it from end or time-out. Text
// after the last newline stays in pending_ for a later call and is not returned by itself.
std::string BackgroundProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Looked at before the deadline and the descriptor, so complete lines already received are
    // still returned after kill(). With "a\nb" pending, this returns "a" and keeps "b".
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (out_fd_ < 0 || left.count() <= 0) return "";
    pollfd pfd{out_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) return "";
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string tool_path(const std::string& name) {
  const char* dir = std::getenv("MORVANE_TOOLS_DIR");
  return std::string(dir ? dir : MORVANE_DEFAULT_TOOLS_DIR) + "/" + name;
}

std::string bench_path() {
  const char* bin = std::getenv("MORVANE_BIN");
  return bin ? bin : MORVANE_DEFAULT_BIN;
}

std::string source_root() {
  const char* root = std::getenv("MORVANE_SOURCE_ROOT");
  return root ? root : MORVANE_DEFAULT_SOURCE_ROOT;
}

}  // namespace test_support
