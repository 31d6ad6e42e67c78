/*
 * Carries a request from choosing a connection to the final response head, and separately collects
 * a body as text. Each attempt puts its connection under the watchdog, opens it if it is new,
 * writes head and body, then parses heads out of the connection's pending bytes. Bytes that
 * arrived after the head stay pending, and read_body_text decodes those before it reads more. A
 * failed attempt takes its connection with it, so the watchdog is released first.
 */
#include "generator/http_exchange.hpp"

#include <boost/asio/error.hpp>
#include <charconv>

#include "generator/api_key.hpp"

namespace generator::exchange {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Replaces what `out` held, so a reused connection can reuse the string. The authorization text
// goes in as it is and, when not empty, must bring its own line end, or the next field would run
// into it.
void render_head(std::string& out, std::string_view method, const HttpTarget& target,
                 std::size_t body_size) {
  out.clear();
  out.append(method).append(" ").append(target.path).append(" HTTP/1.1\r\nHost: ");
  out.append(target.host_header).append("\r\nUser-Agent: morvane-bench\r\n");
  out.append(authorization_field());
  if (method == "POST") {
    // A 64-bit size has at most 20 digits, so the conversion cannot run out of room.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, body_size);
    out.append("Content-Type: application/json\r\nContent-Length: ")
        .append(digits, static_cast<std::size_t>(end - digits))
        .append("\r\n");
  }
  out.append("\r\n");
}

// Reads heads until a final one.
runtime::Task<error_code> read_final_head(Connection& c, ResponseHead& out) {
  for (int heads = 0; heads <= max_interim_heads; ++heads) {
    ResponseHeadParser parser;
    for (;;) {
      if (!c.pending().empty()) {
        error_code ec;
        // Zero means the head is still incomplete: nothing is consumed, and the next pass offers
        // the same bytes again together with the new ones.
        std::size_t used = parser.parse(c.pending(), ec);
        if (ec) co_return ec;
        if (used != 0) {
          c.consume(used);
          break;
        }
      }
      if (!c.make_room()) co_return boost::beast::http::error::header_limit;
      auto [ec, n] = co_await c.read_some();
      c.commit(n);
      if (ec) co_return ec;
    }
    out = parser.head();
    if (!is_interim(out.status)) co_return error_code{};
  }
  co_return boost::beast::http::error::bad_status;
}

}  // namespace

runtime::Task<std::expected<Opened, Failed>> send_and_read_head(
    HttpClient& client, std::size_t lane, const HttpTarget& target, std::string_view method,
    std::string_view body, DeadlineWatchdog& watchdog, Clock::time_point deadline,
    Sending& sending, std::unique_ptr<Connection>* own) {
  // At most two passes: the second never takes a kept connection, so `reused` is false and any
  // failure there is returned.
  for (bool take_kept = true;; take_kept = false) {
    std::unique_ptr<Connection> connection;
    if (take_kept && own == nullptr) connection = client.take_idle(lane, target.origin);
    if (take_kept && own != nullptr && *own)
      connection = (*own)->looks_reusable() ? std::move(*own) : nullptr;
    const bool reused = connection != nullptr;
    if (!reused) connection = client.new_connection(lane, target.origin);
    // Guarded before opening, so that the watchdog also covers connect and handshake.
    watchdog.guard(connection.get());
    if (!reused) {
      if (auto failed = co_await connection->open(target.origin, watchdog, deadline)) {
        watchdog.guard(nullptr);
        co_return std::unexpected(Failed{failed->stage, failed->ec});
      }
    }
    render_head(connection->request_head, method, target, body.size());
    error_code ec = co_await connection->write(connection->request_head, body);
    // Assumes the write failed until it has succeeded; the resend decision below depends on this
    // distinction.
    FailureStage stage = FailureStage::write;
    ResponseHead head;
    if (!ec) {
      ec = co_await read_final_head(*connection, head);
      stage = FailureStage::response;
    }
    // The watchdog still guards the connection here, so that the body is covered too; the caller
    // must release it before destroying the connection.
    if (!ec) co_return Opened{std::move(connection), head};
    // The connection dies here; the watchdog must not reach it any more.
    watchdog.guard(nullptr);
    const Failed failure{stage, ec, watchdog.fired()};
    // Only a request that never went out whole is sent again: the server
    // may have acted on one it read, and a failure there must show as one.
    // A kept connection whose writing fails was closed by the server while
    // idle, before the request reached it.
    if (!reused || stage != FailureStage::write || failure.deadline_passed)
      co_return std::unexpected(failure);
    sending.t0 = Clock::now();
    ++sending.resent;
  }
}

runtime::Task<error_code> read_body_text(Connection& c, BodyDecoder& decoder, std::string& out,
                                         std::size_t limit) {
  for (;;) {
    if (!c.pending().empty()) {
      error_code ec;
      std::size_t used = decoder.decode(
          c.pending(),
          [&](std::string_view data) {
            // Keeps only what still fits: with limit 10 and 8 bytes held, a piece of 5 adds 2. The
            // min stops the subtraction from wrapping when `out` is already longer than the limit.
            out.append(data.substr(0, limit - std::min(limit, out.size())));
          },
          ec);
      c.consume(used);
      if (ec) co_return ec;
    }
    if (decoder.done() || out.size() >= limit) co_return error_code{};
    c.make_room();
    auto [ec, n] = co_await c.read_some();
    c.commit(n);
    if (ec == asio::error::eof && decoder.ends_at_close() && c.pending().empty())
      co_return error_code{};
    // An error that came with bytes waits until those have been decoded; with nothing pending it
    // ends the read.
    if (ec && c.pending().empty()) co_return ec;
  }
}

}  // namespace generator::exchange
