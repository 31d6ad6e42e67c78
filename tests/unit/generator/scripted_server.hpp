#pragma once
// A loopback HTTP server for client tests: every request it reads gets the
// reply a script makes for it, written piece by piece with pauses, so tests
// control exactly how the bytes arrive and when the connection ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_server {

struct Piece {
  std::string bytes;
  std::chrono::milliseconds pause_before{0};
};

struct Reply {
  std::vector<Piece> pieces;
  // Close after the reply; otherwise the connection waits for the next request.
  bool close_after = true;
  // Read the request, then send nothing until the client goes away.
  bool never_answer = false;
};

// A complete keep-alive response with a chunked body made of `chunks`.
inline Reply chunked_reply(const std::vector<std::string>& chunks, bool close_after = false) {
  Reply r;
  r.close_after = close_after;
  r.pieces.push_back(
      {"HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\n"
       "transfer-encoding: chunked\r\n\r\n"});
  char size[32];
  for (const auto& c : chunks) {
    std::snprintf(size, sizeof size, "%zx\r\n", c.size());
    r.pieces.push_back({size + c + "\r\n"});
  }
  r.pieces.push_back({"0\r\n\r\n"});
  return r;
}

class ScriptedServer {
 public:
  using Script = std::function<Reply(const std::string& request)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 128);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~ScriptedServer() {
    stop_ = true;
    acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
    ::close(listen_fd_);
  }

  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int accepted() const { return accepted_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits until fd is readable or the server stops.
  bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void accept_loop() {
    while (wait_readable(listen_fd_)) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++accepted_;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // One request: the head and a content-length body; empty when the peer left.
  std::string read_request(int fd, std::string& pending) {
    char buf[4096];
    for (;;) {
      auto head_end = pending.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        auto cl = pending.find("Content-Length: ");
        if (cl == std::string::npos) cl = pending.find("content-length: ");
        if (cl != std::string::npos && cl < head_end) length = std::stoul(pending.substr(cl + 16));
        std::size_t total = head_end + 4 + length;
        if (pending.size() >= total) {
          std::string request = pending.substr(0, total);
          pending.erase(0, total);
          return request;
        }
      }
      if (!wait_readable(fd)) return {};
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return {};
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  void serve(int fd) {
    std::string pending;
    for (;;) {
      std::string request = read_request(fd, pending);
      if (request.empty()) break;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      Reply reply = script_(request);
      if (reply.never_answer) {
        char b;
        while (wait_readable(fd) && ::recv(fd, &b, 1, 0) > 0) {
        }
        break;
      }
      bool ok = true;
      for (const auto& piece : reply.pieces) {
        auto until = std::chrono::steady_clock::now() + piece.pause_before;
        while (!stop_ && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (::send(fd, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0) ok = false;
      }
      if (!ok || reply.close_after) break;
    }
    ::close(fd);
  }

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::string> requests_;
};

}  // namespace test_server
