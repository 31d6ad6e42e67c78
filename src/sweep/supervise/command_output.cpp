/*
 * Drains a child's two output pipes from a single poll loop, so that neither stream can fill up
 * and block the child while the other is read. The loop ends at end of file on both pipes, at the
 * deadline or, under GiveUp, at a stop signal. Either way stop_group then deals with the child's
 * process group, so what the command left running in it does not outlive the call.
 */
#include "sweep/supervise/command_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "sweep/supervise/child_process.hpp"
#include "sweep/supervise/stop_signal.hpp"

namespace sweep {

CommandOutput command_output(const std::vector<std::string>& argv, double timeout_s,
                             std::size_t kept, OnStop on_stop) {
  CommandOutput r;
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return r;
  }
  // Our copies of the write ends are closed right after the spawn: with one still open, read would
  // not report end of file and the loop would run until the deadline.
  auto pid = spawn_child({argv, {}, out[1], err[1]});
  ::close(out[1]);
  ::close(err[1]);
  if (!pid) {
    ::close(out[0]);
    ::close(err[0]);
    r.err = pid.error().text;
    return r;
  }
  r.started = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  const bool give_up = on_stop == OnStop::GiveUp;
  // poll skips negative descriptors, which is how Finish leaves out the stop descriptor and how a
  // stream drops out once it is closed.
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {give_up ? stop_fd() : -1, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  bool timed_out = false;
  bool given_up = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    if (give_up && stop_signal() != 0) {
      given_up = true;
      break;
    }
    if (::poll(fds, 3, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      } else {
        std::string& sink = *sinks[i];
        // With `kept` at 10 and 8 bytes held, a read of 5 appends 2 and drops 3.
        const auto room = kept > sink.size() ? kept - sink.size() : 0;
        sink.append(buf, std::min(room, static_cast<std::size_t>(n)));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (timed_out || given_up) {
    stop_group(*pid, 0.5);
    r.wait_status = -1;
    r.err += given_up ? "(given up at a stop signal)"
                      : "(no answer within " + std::to_string(static_cast<int>(timeout_s)) + " s)";
    return r;
  }
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The child is already reaped, so its status goes along; the zero grace is for leftovers in its
  // group.
  stop_group(*pid, 0, status);
  r.wait_status = status;
  return r;
}

// "  ok \r\nmore" gives "ok"; a blank first line gives an empty string.
std::string first_line(const std::string& text) {
  const auto end = text.find('\n');
  std::string line = text.substr(0, end);
  const auto first = line.find_first_not_of(" \t\r");
  const auto last = line.find_last_not_of(" \t\r");
  return first == std::string::npos ? "" : line.substr(first, last - first + 1);
}

}  // namespace sweep
