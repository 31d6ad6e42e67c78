/*
 * Runs one GET as a coroutine on the executor of the client's lane 0 and hands the result back to
 * the awaiting caller. Both overloads share one body, which parses the URL, gets the response
 * head, reads the body and then settles what becomes of the connection. A null `own` sends a
 * reusable connection back to the client, any other value keeps it in the caller's slot.
 */
#include "http/get.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/exchange.hpp"
#include "http/target.hpp"

namespace http {

namespace asio = boost::asio;
using boost::system::error_code;
using GetResult = std::expected<Response, error_code>;

namespace {

runtime::Task<GetResult> get_on_lane(HttpClient& client, std::string url,
                                     std::chrono::milliseconds timeout, std::size_t body_limit,
                                     std::unique_ptr<Connection>* own) {
  auto target = parse_target(url);
  if (!target) co_return std::unexpected(make_error_code(boost::system::errc::invalid_argument));

  // Fixed once, before connecting, so that opening, sending and reading draw on one budget instead
  // of each getting a full `timeout`.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Sending sending{std::chrono::steady_clock::now()};
  auto opened = co_await send_and_read_head(client, 0, *target, "GET", {}, deadline, sending, own);
  if (!opened) {
    if (opened.error().deadline_passed)
      co_return std::unexpected(make_error_code(boost::system::errc::timed_out));
    co_return std::unexpected(opened.error().ec);
  }
  Response response;
  response.status = static_cast<std::uint16_t>(opened->reader.head().status);
  // One byte past the limit tells an oversized body from one that fits exactly.
  const error_code ec =
      co_await read_body_text(*opened->connection, opened->reader, response.body, body_limit + 1);
  // Tested before `ec`, so a read that ended because time ran out is reported as timed_out and not
  // as whatever error it left.
  if (opened->connection->deadline_passed())
    co_return std::unexpected(make_error_code(boost::system::errc::timed_out));
  if (ec) co_return std::unexpected(ec);
  // When the server does not keep the connection alive, neither branch runs and it is destroyed
  // with `opened`.
  if (opened->reader.head().keep_alive && own != nullptr) {
    // The deadline belonged to this exchange and must not run out while the connection waits in
    // the caller's slot.
    opened->connection->expires_never();
    *own = std::move(opened->connection);
  } else if (opened->reader.head().keep_alive) {
    client.give_back(0, std::move(opened->connection));
  }
  co_return response;
}

}  // namespace

asio::awaitable<GetResult> get(HttpClient& client, std::string url,
                               std::chrono::milliseconds timeout, std::size_t body_limit) {
  co_return co_await asio::co_spawn(
      client.lane_executor(0), get_on_lane(client, std::move(url), timeout, body_limit, nullptr),
      asio::use_awaitable);
}

// `own` and `client` travel by address, so both must outlive the await; `url` is moved into the
// coroutine.
asio::awaitable<GetResult> get(HttpClient& client, std::string url,
                               std::chrono::milliseconds timeout, std::size_t body_limit,
                               std::unique_ptr<Connection>& own) {
  co_return co_await asio::co_spawn(client.lane_executor(0),
                                    get_on_lane(client, std::move(url), timeout, body_limit, &own),
                                    asio::use_awaitable);
}

}  // namespace http
