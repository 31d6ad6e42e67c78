#pragma once
// One request and its response over a connection of the client's pool (or
// the caller's own): a connection, kept or new, the request written, the
// final response head read, then the body as it arrives. Shared by the
// streaming POST and the GET; runs on one lane's event loop.
#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "http/connection.hpp"
#include "http/failure.hpp"
#include "http/response_reader.hpp"
#include "runtime/executor.hpp"

namespace http {

// A request that got its final response head; the body follows through
// `reader`. The connection runs against the exchange's deadline.
struct Opened {
  std::unique_ptr<Connection> connection;
  ResponseReader reader;
};

// How the request of an exchange went out: when its last attempt began and
// how often it was sent again on a new connection.
struct Sending {
  std::chrono::steady_clock::time_point t0;
  std::uint8_t resent = 0;
  // t0 is the instant a schedule gave the request, which no resend moves;
  // `written` then says when its first write began.
  bool scheduled = false;
  std::chrono::steady_clock::time_point written{};
  // An open-loop sender has already written the request, with its head in
  // the connection's request_head, on the caller's own connection, and
  // `write_error` is how that went: the first attempt reads the answer.
  bool prewritten = false;
  boost::system::error_code write_error{};
};

// The request line and fields of a request with a body of `body_size`
// bytes, into `out`.
void render_head(std::string& out, std::string_view method, const HttpTarget& target,
                 std::size_t body_size);

// `method` is "GET" or "POST"; a POST carries `body` as application/json.
// The whole exchange runs against `deadline`. A request whose kept
// connection was closed under it (its writing failed, or the connection
// ended or was reset before any byte of an answer) is sent once more on a new
// connection, never twice; `sending` then says so and starts once that
// connection is open. With `own`, the connection kept there is used instead
// of the pool's.
runtime::Task<std::expected<Opened, Failure>> send_and_read_head(
    HttpClient& client, std::size_t lane, const HttpTarget& target, std::string_view method,
    std::string_view body, std::chrono::steady_clock::time_point deadline, Sending& sending,
    std::unique_ptr<Connection>* own = nullptr);

// Does nothing: for a reader that needs no word after each read.
struct NoHook {
  void operator()() const {}
};

// Reads the body through `reader` until it is complete, handing each piece of
// body data to on_body(std::string_view), which returns whether it wants more,
// and calling after_read() once the bytes of each read are taken (once per
// read rather than per piece, for what need not be done per event). Ends
// early when a read fails, the framing breaks, or on_body wants no more
// (asio::error::message_size: the rest is not read, and the connection cannot
// carry another request).
template <class OnBody, class AfterRead = NoHook>
runtime::Task<boost::system::error_code> read_body(Connection& c, ResponseReader& reader,
                                                   OnBody on_body, AfterRead after_read = {});

// The body as text into `out`, at most `limit` bytes (message_size past them).
runtime::Task<boost::system::error_code> read_body_text(Connection& c, ResponseReader& reader,
                                                        std::string& out, std::size_t limit);

namespace detail {

// Feeds what arrives on `c` to `reader` until it has its final head (with
// `head_only`) or its whole body.
template <class OnBody, class AfterRead>
runtime::Task<boost::system::error_code> read_response(Connection& c, ResponseReader& reader,
                                                       bool head_only, OnBody on_body,
                                                       AfterRead after_read) {
  namespace asio = boost::asio;
  bool wanted = true;
  auto take = [&](std::string_view data) {
    if (wanted) wanted = on_body(data);
  };
  auto finished = [&] { return head_only ? reader.has_head() : reader.done(); };
  for (;;) {
    while (!c.pending().empty() && !finished()) {
      boost::system::error_code ec;
      const std::size_t used = reader.read(c.pending(), take, ec);
      c.consume(used);
      after_read();
      if (!wanted) co_return asio::error::message_size;
      if (ec) co_return ec;
      if (used == 0) break;  // an incomplete head: more bytes are needed
    }
    if (finished()) co_return boost::system::error_code{};
    if (!c.make_room()) co_return boost::beast::http::error::header_limit;
    auto [ec, n] = co_await c.read_some();
    c.commit(n);
    if (ec && n == 0) {
      if (ec == asio::error::eof && c.pending().empty() && reader.end_at_close())
        co_return boost::system::error_code{};
      co_return ec;
    }
  }
}

}  // namespace detail

template <class OnBody, class AfterRead>
runtime::Task<boost::system::error_code> read_body(Connection& c, ResponseReader& reader,
                                                   OnBody on_body, AfterRead after_read) {
  // Not a coroutine of its own: the reading frame takes the callables.
  return detail::read_response(c, reader, false, std::move(on_body), std::move(after_read));
}

}  // namespace http
