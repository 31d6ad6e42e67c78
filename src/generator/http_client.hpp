#pragma once
// The run's one HTTP client, shared by every task: http and https, with a
// small pool of keep-alive connections per origin so that a closed-loop
// worker keeps reusing its connection.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/bench_error.hpp"
#include "generator/connection.hpp"
#include "generator/http_target.hpp"

namespace generator {

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

class HttpClient {
 public:
  // Idle connections kept per origin; more than a ladder point needs is closed.
  static constexpr std::size_t max_idle_per_origin = 1024;
  // Default bound of a GET body (the engine's /metrics text is far smaller).
  static constexpr std::size_t default_get_body_limit = 8 * 1024 * 1024;

  // Sockets are created on `ex`, normally the run's io_context. A failure is
  // "HTTP client init: " + the TLS library's text.
  static error::Result<std::shared_ptr<HttpClient>> create(boost::asio::any_io_executor ex);

  HttpClient(boost::asio::any_io_executor ex, boost::asio::ssl::context tls);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const boost::asio::any_io_executor& executor() const { return ex_; }

  // The most recently kept connection to `origin` that still looks usable, or null.
  std::unique_ptr<Connection> take_idle(const Origin& origin);
  // A new, not yet opened connection to `origin`.
  std::unique_ptr<Connection> new_connection(const Origin& origin);
  // Keeps a connection whose last exchange ended cleanly.
  void give_back(std::unique_ptr<Connection> connection);
  std::size_t idle_count(const Origin& origin) const;

  // GET `url`; the status and body of any complete answer, or the error that
  // prevented one (the whole exchange is bounded by `timeout`, the body by
  // `body_limit` bytes).
  boost::asio::awaitable<std::expected<HttpResponse, boost::system::error_code>> get(
      std::string url, std::chrono::milliseconds timeout,
      std::size_t body_limit = default_get_body_limit);

 private:
  boost::asio::any_io_executor ex_;
  boost::asio::ssl::context tls_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::unique_ptr<Connection>>> idle_;
};

}  // namespace generator
