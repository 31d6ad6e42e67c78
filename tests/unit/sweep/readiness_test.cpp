/*
 * Runs sweep::wait_until_ready against a real local HTTP server and a real child process in the
 * engine's place. The server, on its own thread, sets what the wait gets to read, and the child
 * sets whether the wait may end early. The server must be listening before the wait begins, and a
 * child that is still running has to be stopped afterwards.
 */
#include "sweep/supervise/readiness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sweep/plan/wait_status.hpp"
#include "sweep/supervise/child_process.hpp"

namespace {

using namespace std::chrono_literals;

// A /v1/models on 127.0.0.1 that sends `head` at once and then `drip` one
// byte every 200 ms, on every connection, one connection at a time.
class ModelsServer {
 public:
  // The port is left at 0 in the zeroed address, so the kernel picks a free one and getsockname
  // reads it back. The thread starts last, because serve() polls fd_ from its first step.
  ModelsServer(std::string head, std::string drip)
      : head_(std::move(head)), drip_(std::move(drip)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ModelsServer() {
    // serve() looks at the flag between polls and between dripped bytes. The join comes before the
    // close so that the thread cannot use a closed descriptor.
    done_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      // An empty head sends 0 bytes and still counts as open. MSG_NOSIGNAL turns a client that has
      // hung up into a failed send; without it SIGPIPE could end the test process.
      bool open = ::send(c, head_.data(), head_.size(), MSG_NOSIGNAL) >= 0;
      for (std::size_t i = 0; open && i < drip_.size() && !done_; ++i) {
        std::this_thread::sleep_for(200ms);
        open = ::send(c, &drip_[i], 1, MSG_NOSIGNAL) == 1;
      }
      ::close(c);
    }
  }

  std::string head_, drip_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

std::expected<pid_t, sweep::SpawnFault> engine_of(std::vector<std::string> argv) {
  sweep::ChildSpec spec;
  spec.argv = std::move(argv);
  return sweep::spawn_child(spec);
}

// However slowly the engine answers, the wait ends within its bound; only a
// whole 200 answer is ready.
TEST(Readiness, TheWholeWaitIsBoundedAndOnlyAComplete200IsReady) {
  // These are 40 bytes, so dripping them takes 8 s against a wait of 1 s. Each byte arrives soon
  // after the last, so a limit on single reads would not end the wait; only one on the whole does.
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  struct Case {
    const char* what;
    std::string head, drip;
    sweep::Readiness::Kind kind;
  };
  const Case cases[] = {
      {"answers", ok, "", sweep::Readiness::Kind::Ready},
      {"drips_the_status_line", "", ok, sweep::Readiness::Kind::TimedOut},
      {"drips_the_body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", std::string(100, 'x'),
       sweep::Readiness::Kind::TimedOut},
      {"not_yet", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", "",
       sweep::Readiness::Kind::TimedOut},
  };
  for (const auto& c : cases) {
    ModelsServer server(c.head, c.drip);
    auto engine = engine_of({"/bin/sleep", "30"});
    ASSERT_TRUE(engine);
    const auto started = std::chrono::steady_clock::now();
    const auto r = sweep::wait_until_ready(server.port(), *engine, 1.0);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Stopped before the checks, so the 30 s sleep does not outlive a case that fails.
    sweep::stop_group(*engine, 1);
    EXPECT_EQ(r.kind, c.kind) << c.what;
    EXPECT_LT(took, 1.5) << c.what;
  }
}

TEST(Readiness, AnEngineThatEndsEndsTheWaitWithItsStatus) {
  // With nothing to send, the server closes each connection without a byte, so only the child's
  // exit can end the wait before its 10 s.
  ModelsServer server("", "");
  auto engine = engine_of({"/bin/sh", "-c", "exit 3"});
  ASSERT_TRUE(engine);
  const auto r = sweep::wait_until_ready(server.port(), *engine, 10.0);
  EXPECT_EQ(r.kind, sweep::Readiness::Kind::Exited);
  EXPECT_EQ(sweep::describe_wait_status(r.wait_status), "exited with status 3");
  EXPECT_LT(r.seconds, 2.0);
}

}  // namespace
