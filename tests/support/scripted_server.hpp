#pragma once
// A loopback HTTP server for client tests: every request it reads gets the
// reply a script makes for it, written piece by piece with pauses, so tests
// control exactly how the bytes arrive and when the connection ends. It
// speaks plain HTTP or, with a test authority's certificate, HTTPS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/tls_context.hpp"
#include "support/test_authority.hpp"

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
  // Read the request, then drop the connection with a reset, unanswered.
  bool reset = false;
};

// How the server treats connections, whatever the script answers.
struct Options {
  // Serve HTTPS with this authority's server certificate.
  const test_tls::TestAuthority* tls = nullptr;
  // The highest TLS version offered: TLS1_3_VERSION sends session tickets
  // after the handshake, TLS1_2_VERSION inside it.
  int tls_max_version = TLS1_3_VERSION;
  // A wait before each TLS handshake, which makes a connection opened while
  // a request waits show in its timing.
  std::chrono::milliseconds handshake_delay{0};
  // Closes a connection that waits this long for its next request (as
  // servers with a keep-alive time-out do); zero keeps it open.
  std::chrono::milliseconds idle_timeout{0};
  // Resets a connection after reading only the head of its n-th request
  // (counting from 1), before its body, and holding it `reset_pause`; zero
  // never does.
  int reset_at_head_of = 0;
  std::chrono::milliseconds reset_pause{0};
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

// A client TLS context that trusts `authority` besides the system's store.
inline boost::asio::ssl::context trusting(const test_tls::TestAuthority& authority) {
  auto ctx = http::make_client_tls_context().value();
  const std::string pem = authority.ca_pem();
  ctx.add_certificate_authority(boost::asio::buffer(pem));
  return ctx;
}

class ScriptedServer {
 public:
  using Script = std::function<Reply(const std::string& request)>;

  explicit ScriptedServer(Script script, Options options = {})
      : script_(std::move(script)), options_(options) {
    if (options_.tls != nullptr) {
      // OpenSSL writes with write(2): a client that left must not kill the test.
      std::signal(SIGPIPE, SIG_IGN);
      tls_.reset(SSL_CTX_new(TLS_server_method()));
      SSL_CTX_set_max_proto_version(tls_.get(), options_.tls_max_version);
      SSL_CTX_use_certificate(tls_.get(), options_.tls->server_certificate());
      SSL_CTX_use_PrivateKey(tls_.get(), options_.tls->server_key());
    }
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
    return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) + path;
  }
  int accepted() const { return accepted_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // One accepted connection, plain or TLS.
  struct Link {
    int fd = -1;
    SSL* ssl = nullptr;
    long read(char* buf, int n) const {
      return ssl != nullptr ? SSL_read(ssl, buf, n)
                            : ::recv(fd, buf, static_cast<std::size_t>(n), 0);
    }
    bool write(const std::string& bytes) const {
      if (ssl != nullptr)
        return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
      return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0;
    }
    // Bytes already decrypted and waiting, which poll() cannot see.
    bool buffered() const { return ssl != nullptr && SSL_pending(ssl) > 0; }
  };

  // Waits until fd is readable, the server stops or `until` passes.
  bool wait_readable(int fd, Clock::time_point until = Clock::time_point::max()) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_ && Clock::now() < until) {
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

  // One request: the head and a content-length body; empty when the peer
  // left, the connection idled out or is to be reset at the head (`reset`).
  std::string read_request(const Link& link, std::string& pending, int number, bool& reset) {
    const auto until = options_.idle_timeout.count() > 0 ? Clock::now() + options_.idle_timeout
                                                         : Clock::time_point::max();
    char buf[4096];
    for (;;) {
      auto head_end = pending.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        if (number == options_.reset_at_head_of) {
          pause(options_.reset_pause);
          reset = true;
          return {};
        }
        std::size_t length = 0;
        auto cl = pending.find("Content-Length: ");
        if (cl == std::string::npos) cl = pending.find("content-length: ");
        if (cl != std::string::npos && cl < head_end)
          length = std::stoul(pending.substr(cl + 16, 20));
        std::size_t total = head_end + 4 + length;
        if (pending.size() >= total) {
          std::string request = pending.substr(0, total);
          pending.erase(0, total);
          return request;
        }
      }
      if (!link.buffered() &&
          !wait_readable(link.fd, pending.empty() ? until : Clock::time_point::max()))
        return {};
      auto n = link.read(buf, sizeof buf);
      if (n <= 0) return {};
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Sleeps, but wakes when the server stops.
  void pause(std::chrono::milliseconds d) const {
    const auto until = Clock::now() + d;
    while (!stop_ && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Closing with a zero linger sends a reset instead of an orderly end.
  static void linger_zero(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }

  void serve(int fd) {
    Link link{fd, nullptr};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
    if (tls_) {
      // A client that never finishes its handshake must not hold the server.
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      pause(options_.handshake_delay);
      ssl.reset(SSL_new(tls_.get()));
      SSL_set_fd(ssl.get(), fd);
      link.ssl = ssl.get();
      if (SSL_accept(link.ssl) != 1) {
        ::close(fd);
        return;
      }
    }
    bool orderly = true;
    std::string pending;
    for (int number = 1;; ++number) {
      bool reset_now = false;
      std::string request = read_request(link, pending, number, reset_now);
      if (reset_now) orderly = false;
      if (request.empty()) break;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      Reply reply = script_(request);
      if (reply.reset) {
        orderly = false;
        break;
      }
      if (reply.never_answer) {
        char b;
        while ((link.buffered() || wait_readable(fd)) && link.read(&b, 1) > 0) {
        }
        break;
      }
      bool ok = true;
      for (const auto& piece : reply.pieces) {
        pause(piece.pause_before);
        if (!link.write(piece.bytes)) ok = false;
      }
      if (!ok || reply.close_after) break;
    }
    if (!orderly)
      linger_zero(fd);
    else if (link.ssl != nullptr)
      SSL_shutdown(link.ssl);
    ::close(fd);
  }

  Script script_;
  Options options_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_{nullptr, &SSL_CTX_free};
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
