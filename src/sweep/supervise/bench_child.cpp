/*
 * Runs one harness process from job file to wait status. The job is written first, then the child
 * is spawned with one pipe each for its standard output and standard error, and a single poll loop
 * serves both pipes and the stop signal. Output is cut into lines for the sink, while error text
 * goes to memory and to a file. The loop's outcome decides whether the child's group is stopped at
 * once or the child is first waited for.
 */
#include "sweep/supervise/bench_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "sweep/supervise/child_process.hpp"
#include "sweep/supervise/stop_signal.hpp"

namespace sweep {
namespace {

constexpr std::size_t stderr_kept = 1 << 20;
constexpr double harness_stop_grace_s = 5;

// Owns one descriptor, with -1 for none. After an early reset() the destructor has nothing to
// close, and copying is barred so no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A short write counts as a failure, and so does a failing close, which can be where a write error
// first shows.
std::expected<void, std::string> write_job(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected("cannot write the job file " + path + ": " + std::strerror(errno));
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  if (!ok || !closed) return std::unexpected("cannot write the job file " + path);
  return {};
}

}  // namespace

std::string bench_beside_self() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The bare name still works, since spawn_child starts it with execvpe, which searches PATH.
  if (ec) return "morvane-bench";
  return (self.parent_path() / "morvane-bench").string();
}

BenchRun run_bench(const std::string& bench, const std::string& job_path,
                   const std::string& stderr_path, const std::string& figures_path,
                   const std::string& job_text, const LineSink& sink) {
  BenchRun run;
  // Best effort: the copy in memory is what a living controller stores.
  Fd stderr_copy(
      ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (auto ok = write_job(job_path, job_text); !ok) {
    run.start_fault = ok.error();
    return run;
  }
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    run.start_fault = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    run.start_fault = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);
  auto pid = spawn_child({{bench, "--job", job_path, "--figures", figures_path},
                          {},
                          out_write.get(),
                          err_write.get()});
  // The parent's write ends must go: while they are open, the reads below would never see end of
  // file and the loop would not end.
  out_write.reset();
  err_write.reset();
  if (!pid) {
    run.start_fault = pid.error().text;
    return run;
  }
  std::string pending;
  char buf[65536];
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    // poll skips a negative descriptor and leaves its revents 0, so a finished pipe no longer
    // wakes the loop.
    pollfd fds[3] = {{out_open ? out_read.get() : -1, POLLIN, 0},
                     {err_open ? err_read.get() : -1, POLLIN, 0},
                     {stop_fd(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
    if (stop_signal() != 0) {
      run.stopped = true;
      break;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(out_read.get(), buf, sizeof buf);
      if (n <= 0) {
        out_open = false;
      } else {
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl = 0;
        // A read may end mid-line: "a\nb" hands on "a" and keeps "b" until its newline arrives.
        while ((nl = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          if (auto ok = sink(line); !ok) {
            run.sink_fault = ok.error();
            break;
          }
        }
        if (!run.sink_fault.empty()) break;
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(err_read.get(), buf, sizeof buf);
      if (n <= 0)
        err_open = false;
      else if (run.stderr_text.size() < stderr_kept) {
        // With 1,048,000 bytes held, a read of 4,096 keeps 576. Past the limit the pipe is still
        // drained, so the child cannot block on it.
        const auto kept =
            std::min(static_cast<std::size_t>(n), stderr_kept - run.stderr_text.size());
        run.stderr_text.append(buf, kept);
        if (stderr_copy.get() >= 0) (void)!::write(stderr_copy.get(), buf, kept);
      }
    }
  }
  if (run.stopped || !run.sink_fault.empty()) {
    run.wait_status = stop_group(*pid, harness_stop_grace_s);
  } else {
    // Output that ended without a newline still counts as a last line.
    if (!pending.empty() && run.sink_fault.empty()) {
      if (auto ok = sink(pending); !ok) run.sink_fault = ok.error();
    }
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    // With the status already in hand, stop_group skips SIGTERM and the grace period and only
    // kills what is left of the group.
    run.wait_status = stop_group(*pid, harness_stop_grace_s, status);
  }
  return run;
}

}  // namespace sweep
