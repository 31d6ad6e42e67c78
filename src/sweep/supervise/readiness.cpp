#include "sweep/supervise/readiness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <expected>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "http/client.hpp"
#include "http/get.hpp"
#include "sweep/supervise/child_process.hpp"
#include "sweep/supervise/process_tree.hpp"
#include "sweep/supervise/stop_signal.hpp"

namespace sweep {
namespace {

using Clock = std::chrono::steady_clock;
using Answer = std::expected<http::Response, boost::system::error_code>;

// One request waits at most this long, so a slow answer is asked again.
constexpr double probe_limit_s = 5;
// The model list is small; more is no engine's answer.
constexpr std::size_t models_body_limit = 1 << 20;
// How often a request in flight is left to look at the engine and signals.
constexpr auto look_every = std::chrono::milliseconds(50);

}  // namespace

std::optional<int> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return ntohs(a.sin_port);
}

Readiness wait_until_ready(int port, pid_t pid, double timeout_s) {
  const auto start = Clock::now();
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  Readiness r;
  // Declared in this order so that the connection and the client go before
  // the loop: a request given up when the wait ended is dropped with the
  // loop, and by then the client keeps no connection of its own.
  boost::asio::io_context loop;
  auto client = http::HttpClient::create(loop.get_executor());
  if (!client) {
    r.kind = Readiness::Kind::HostFault;
    r.fault = client.error().display();
    return r;
  }
  std::unique_ptr<http::Connection> kept;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/models";

  // Whether the wait ends now, and how: a stop signal, the engine gone, or
  // the time up.
  const auto ended = [&]() -> bool {
    if (stop_signal() != 0) {
      r.kind = Readiness::Kind::Stopped;
      return true;
    }
    if (r.detached) {
      if (!has_live_descendants()) {
        r.kind = Readiness::Kind::Exited;
        return true;
      }
    } else if (auto status = reap_if_ended(pid)) {
      r.wait_status = *status;
      // A launcher that succeeded and left its daemon behind (setsid, a
      // double fork) has started the engine: whether it answers decides.
      r.detached = WIFEXITED(*status) && WEXITSTATUS(*status) == 0 && has_live_descendants();
      if (!r.detached) {
        r.kind = Readiness::Kind::Exited;
        return true;
      }
    }
    if (Clock::now() >= deadline) {
      r.kind = Readiness::Kind::TimedOut;
      return true;
    }
    return false;
  };

  while (!ended()) {
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    const auto limit = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min(left, probe_limit_s) * 1000) + 1);
    std::optional<Answer> answer;
    loop.restart();  // the last request ran it out of work
    boost::asio::co_spawn(loop, http::get(**client, url, limit, models_body_limit, kept),
                          [&](std::exception_ptr e, Answer a) {
                            answer = e ? Answer(std::unexpected(boost::system::error_code(
                                             EIO, boost::system::generic_category())))
                                       : std::move(a);
                          });
    bool given_up = false;
    while (!answer && !given_up) {
      loop.run_for(look_every);
      given_up = !answer && ended();
    }
    if (given_up) break;
    if (*answer && (*answer)->status == 200) {
      r.kind = Readiness::Kind::Ready;
      break;
    }
    // A short pause before asking again, cut short by a stop signal.
    const double pause =
        std::clamp(std::chrono::duration<double>(deadline - Clock::now()).count(), 0.0, 0.1);
    pollfd p{stop_fd(), POLLIN, 0};
    ::poll(&p, stop_fd() >= 0 ? 1 : 0, static_cast<int>(pause * 1000) + 1);
  }
  r.seconds = elapsed();
  kept.reset();
  return r;
}

}  // namespace sweep
