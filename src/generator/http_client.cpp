/*
 * Runs whole GET exchanges and keeps idle connections in per-origin lists behind one mutex. A GET
 * moves to a strand of its own, starts a watchdog, obtains a connection and the response head from
 * the exchange code, then reads the body through that same connection. The connection returns to
 * its list only after a complete response that allows keep-alive; on the other paths it is
 * destroyed with the coroutine's locals. The mutex covers the lists alone and is not held across a
 * co_await.
 */
#include "generator/http_client.hpp"

#include <boost/beast/http/string_body.hpp>
#include <boost/beast/version.hpp>

#include "generator/deadline_watchdog.hpp"
#include "generator/http_exchange.hpp"
#include "generator/tls_context.hpp"

namespace generator {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

using GetResult = std::expected<HttpResponse, error_code>;

template <class Stream, class Parser>
asio::awaitable<error_code> read_rest(Stream& stream, boost::beast::flat_buffer& buffer,
                                      Parser& parser) {
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, exchange::tuple_awaitable);
  co_return ec;
}

asio::awaitable<GetResult> get_on_strand(HttpClient& client, asio::any_io_executor strand,
                                         std::string url, std::chrono::milliseconds timeout,
                                         std::size_t body_limit) {
  auto target = parse_target(url);
  if (!target) co_return std::unexpected(make_error_code(boost::system::errc::invalid_argument));

  auto watchdog = DeadlineWatchdog::start(strand, DeadlineWatchdog::Clock::now() + timeout);
  exchange::Request request{http::verb::get, target->path, 11};
  request.set(http::field::host, target->host_header);
  request.set(http::field::user_agent, "morvane-bench");

  std::unique_ptr<Connection> connection;
  std::optional<http::response_parser<http::string_body>> parser;
  // The callback puts the limit on the parser; a body beyond it ends the read with an error, so
  // the caller gets no shortened text.
  error_code ec =
      co_await exchange::send_and_read_head(client, target->origin, request, *watchdog, connection,
                                            parser, [&](auto& p) { p.body_limit(body_limit); });
  if (!ec) {
    Connection& c = *connection;
    ec = co_await c.visit([&](auto& stream) { return read_rest(stream, c.buffer, *parser); });
  }
  // The flag is tested before ec, so a timeout shows as timed_out whatever error the interrupted
  // read gave. Even a complete response counts as timed out once the watchdog has fired.
  bool fired = watchdog->fired();
  watchdog->stop();
  if (fired) co_return std::unexpected(make_error_code(boost::system::errc::timed_out));
  if (ec) co_return std::unexpected(ec);
  if (parser->keep_alive()) client.give_back(std::move(connection));
  auto& response = parser->get();
  co_return HttpResponse{static_cast<std::uint16_t>(response.result_int()),
                         std::move(response.body())};
}

}  // namespace

error::Result<std::shared_ptr<HttpClient>> HttpClient::create(asio::any_io_executor ex) {
  auto tls = make_client_tls_context();
  if (!tls)
    return std::unexpected(
        error::BenchError::no_measurable_response("HTTP client init: " + tls.error()));
  return std::make_shared<HttpClient>(std::move(ex), std::move(*tls));
}

HttpClient::HttpClient(asio::any_io_executor ex, asio::ssl::context tls)
    : ex_(std::move(ex)), tls_(std::move(tls)) {}

// Takes from the back and drops what no longer looks usable: with A, B, C kept and C stale, C is
// destroyed and B returned. Check and destruction happen after the lock's scope has closed, so
// they hold up no other task.
std::unique_ptr<Connection> HttpClient::take_idle(const Origin& origin) {
  for (;;) {
    std::unique_ptr<Connection> connection;
    {
      std::lock_guard lock(mutex_);
      auto it = idle_.find(origin.key);
      if (it == idle_.end() || it->second.empty()) return nullptr;
      connection = std::move(it->second.back());
      it->second.pop_back();
    }
    if (connection->looks_reusable()) return connection;
  }
}

std::unique_ptr<Connection> HttpClient::new_connection(const Origin& origin) {
  return std::make_unique<Connection>(ex_, origin, tls_);
}

// Files under connection->key(), which has to equal the origin.key that take_idle looks up. When
// the list is full, the connection stays in the parameter and is destroyed on return.
void HttpClient::give_back(std::unique_ptr<Connection> connection) {
  if (!connection) return;
  std::lock_guard lock(mutex_);
  auto& kept = idle_[connection->key()];
  if (kept.size() < max_idle_per_origin) kept.push_back(std::move(connection));
}

std::size_t HttpClient::idle_count(const Origin& origin) const {
  std::lock_guard lock(mutex_);
  auto it = idle_.find(origin.key);
  return it == idle_.end() ? 0 : it->second.size();
}

asio::awaitable<std::expected<HttpResponse, error_code>> HttpClient::get(
    std::string url, std::chrono::milliseconds timeout, std::size_t body_limit) {
  // Capturing by reference works because this frame stays suspended here until the exchange ends.
  co_return co_await exchange::on_own_strand<GetResult>(ex_, [&](asio::any_io_executor strand) {
    return get_on_strand(*this, strand, std::move(url), timeout, body_limit);
  });
}

}  // namespace generator
