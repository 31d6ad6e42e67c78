/*
 * Finds out whether a server started on a loopback port answers HTTP yet, and gives up when
 * waiting has no more point. wait_until_ready repeats one round of checks: a stop signal, the end
 * of the child, the time limit, then a request through http_get_status and a short pause. The
 * first check that settles the matter sets the kind of the Readiness. Socket closes its descriptor
 * on every return path of the functions that use it.
 */
#include "sweep/readiness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "sweep/child_process.hpp"
#include "sweep/process_tree.hpp"
#include "sweep/stop_signal.hpp"

namespace sweep {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Binding to port 0 lets the kernel choose a free port, and getsockname tells which. The socket
// closes on return, so the port is not held for the caller.
std::optional<int> free_loopback_port() {
  Socket s;
  sockaddr_in a = loopback(0);
  if (s.fd() < 0 || ::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return std::nullopt;
  socklen_t len = sizeof a;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::nullopt;
  return ntohs(a.sin_port);
}

std::optional<int> http_get_status(int port, const char* path, double timeout_s) {
  Socket s;
  if (s.fd() < 0) return std::nullopt;
  timeval tv{};
  // Whole seconds and the rest in microseconds: 2.5 becomes 2 and 500000. The limit holds for each
  // blocking socket call, not for the request as a whole.
  tv.tv_sec = static_cast<time_t>(timeout_s);
  tv.tv_usec = static_cast<suseconds_t>((timeout_s - static_cast<double>(tv.tv_sec)) * 1e6);
  ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a = loopback(port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return std::nullopt;
  const std::string request = std::string("GET ") + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL makes a peer that has closed an error here rather than a SIGPIPE that would end
  // the process.
  if (::send(s.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return std::nullopt;
  // The status line is all we need: "HTTP/1.1 200 OK".
  std::string head;
  char buf[256];
  // The status line may arrive in pieces, so reading goes on to the first line end; the size bound
  // stops a peer that never sends one.
  while (head.find("\r\n") == std::string::npos && head.size() < 1024) {
    const ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return std::nullopt;
  const auto sp = head.find(' ');
  // Three characters must follow the space: in "HTTP/1.1 200 OK" it is at 8, and the digits at 9
  // to 11 build 2, 20, 200.
  if (sp == std::string::npos || sp + 4 > head.size()) return std::nullopt;
  int status = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (head[i] < '0' || head[i] > '9') return std::nullopt;
    status = status * 10 + (head[i] - '0');
  }
  return status;
}

Readiness wait_until_ready(int port, pid_t pid, double timeout_s) {
  const auto start = Clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  Readiness r;
  for (;;) {
    if (stop_signal() != 0) {
      r.kind = Readiness::Kind::Stopped;
      break;
    }
    // The launcher was reaped in an earlier round, so its pid is not asked about again; the engine
    // counts as ended once no descendant lives.
    if (r.detached) {
      if (!has_live_descendants()) {
        r.kind = Readiness::Kind::Exited;
        break;
      }
    } else if (auto status = reap_if_ended(pid)) {
      r.wait_status = *status;
      // A launcher that succeeded and left its daemon behind (setsid, a
      // double fork) has started the engine: whether it answers decides.
      r.detached = WIFEXITED(*status) && WEXITSTATUS(*status) == 0 && has_live_descendants();
      if (!r.detached) {
        r.kind = Readiness::Kind::Exited;
        break;
      }
    }
    // Looked at after the child's end, so a child that ended just at the limit is reported as
    // exited, not timed out.
    const double left = timeout_s - elapsed();
    if (left <= 0) {
      r.kind = Readiness::Kind::TimedOut;
      break;
    }
    // Any other status, or no answer, means not ready yet and leads to another round.
    if (http_get_status(port, "/v1/models", std::min(left, 5.0)) == 200) {
      r.kind = Readiness::Kind::Ready;
      break;
    }
    // A short pause, cut short by a stop signal.
    pollfd p{stop_fd(), POLLIN, 0};
    ::poll(&p, stop_fd() >= 0 ? 1 : 0, static_cast<int>(std::min(left, 0.1) * 1000) + 1);
  }
  r.seconds = elapsed();
  return r;
}

}  // namespace sweep
