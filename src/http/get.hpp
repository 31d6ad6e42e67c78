#pragma once
// A plain GET with a bounded answer: the engine's model list and metrics
// page.
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "http/client.hpp"
#include "http/connection.hpp"

namespace http {

struct Response {
  std::uint16_t status = 0;
  std::string body;
};

// Default bound of a GET body (the engine's /metrics text is far smaller).
inline constexpr std::size_t default_get_body_limit = 8 * 1024 * 1024;

// GET `url` on the client's first lane; the status and body of any complete
// answer, or the error that prevented one (the whole exchange is bounded by
// `timeout`, the body by `body_limit` bytes).
boost::asio::awaitable<std::expected<Response, boost::system::error_code>> get(
    HttpClient& client, std::string url, std::chrono::milliseconds timeout,
    std::size_t body_limit = default_get_body_limit);

// The same on `own`, a connection of the caller's own, never the pool's, so
// that a reader beside a point takes no connection from its workers. It is
// opened when needed and kept there while the server keeps it alive; the
// caller drops it on the first lane's thread.
boost::asio::awaitable<std::expected<Response, boost::system::error_code>> get(
    HttpClient& client, std::string url, std::chrono::milliseconds timeout, std::size_t body_limit,
    std::unique_ptr<Connection>& own);

}  // namespace http
