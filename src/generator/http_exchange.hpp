#pragma once
// The first half of every request: a connection (kept or new), the request
// written, the response head read. Shared by the streaming POST and the GET.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <memory>
#include <optional>

#include "generator/connection.hpp"
#include "generator/deadline_watchdog.hpp"
#include "generator/http_client.hpp"

namespace generator::exchange {

namespace asio = boost::asio;
namespace http = boost::beast::http;

inline constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
inline constexpr std::uint32_t header_limit = 64 * 1024;

using Request = http::request<http::string_body>;

template <class Stream, class Parser>
asio::awaitable<boost::system::error_code> write_and_read_head(Stream& stream,
                                                               boost::beast::flat_buffer& buffer,
                                                               Request& request, Parser& parser) {
  auto [wec, written] = co_await http::async_write(stream, request, tuple_awaitable);
  if (wec) co_return wec;
  auto [rec, read] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
  co_return rec;
}

// Leaves `connection` holding the connection the head came on and `parser`
// the parser that read it. A kept connection that fails before any byte of
// an answer was most likely closed by the server while idle; the request is
// then tried once more on a new connection.
template <class Body, class Configure>
asio::awaitable<boost::system::error_code> send_and_read_head(
    HttpClient& client, const Origin& origin, Request& request, DeadlineWatchdog& watchdog,
    std::unique_ptr<Connection>& connection, std::optional<http::response_parser<Body>>& parser,
    Configure configure) {
  boost::system::error_code ec;
  for (int attempt = 0; attempt < 2; ++attempt) {
    connection = attempt == 0 ? client.take_idle(origin) : nullptr;
    bool reused = connection != nullptr;
    if (!reused) connection = client.new_connection(origin);
    watchdog.guard(connection.get());
    if (!reused) {
      ec = co_await connection->open(origin);
      if (ec) co_return ec;
    }
    parser.emplace();
    parser->header_limit(header_limit);
    configure(*parser);
    Connection& c = *connection;
    ec = co_await c.visit(
        [&](auto& stream) { return write_and_read_head(stream, c.buffer, request, *parser); });
    if (!ec || !reused || watchdog.fired() || parser->got_some()) co_return ec;
  }
  co_return ec;
}

// Runs the exchange on a strand of its own, so that its deadline timer never
// runs beside its I/O whichever executor the caller is on.
template <class T, class Make>
asio::awaitable<T> on_own_strand(const asio::any_io_executor& ex, Make make) {
  asio::any_io_executor strand = asio::make_strand(ex);
  co_return co_await asio::co_spawn(strand, make(strand), asio::use_awaitable);
}

}  // namespace generator::exchange
