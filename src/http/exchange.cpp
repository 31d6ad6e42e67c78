#include "http/exchange.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <charconv>

#include "http/api_key.hpp"

namespace http {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Whether a request on a kept connection met the server's close of that
// connection rather than an answer: its writing failed, or the connection
// ended or was reset before one byte came back. A server closes a kept
// connection when its idle time-out or request count runs out, and may do so
// just after the last answer, so the close can cross the next request on the
// wire. It never read that request, and common clients send it again. Any
// byte back means the server took it, and its failure is shown as one.
bool closed_under_request(Stage stage, const error_code& ec, bool unanswered) {
  if (stage == Stage::write) return true;
  if (!unanswered) return false;
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::ssl::error::stream_truncated;
}

}  // namespace

void render_head(std::string& out, std::string_view method, const HttpTarget& target,
                 std::size_t body_size) {
  out.clear();
  out.append(method).append(" ").append(target.path).append(" HTTP/1.1\r\nHost: ");
  out.append(target.host_header).append("\r\nUser-Agent: morvane-bench\r\n");
  out.append(authorization_field());
  if (method == "POST") {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, body_size);
    out.append("Content-Type: application/json\r\nContent-Length: ")
        .append(digits, static_cast<std::size_t>(end - digits))
        .append("\r\n");
  }
  out.append("\r\n");
}

runtime::Task<std::expected<Opened, Failure>> send_and_read_head(
    HttpClient& client, std::size_t lane, const HttpTarget& target, std::string_view method,
    std::string_view body, Clock::time_point deadline, Sending& sending,
    std::unique_ptr<Connection>* own) {
  for (bool take_kept = true;; take_kept = false) {
    // Written already: its answer may be arriving, so it is not checked for reuse.
    const bool prewritten = take_kept && sending.prewritten && own != nullptr && *own;
    std::unique_ptr<Connection> connection;
    if (take_kept && own == nullptr) connection = client.take_idle(lane, target.origin);
    if (prewritten) connection = std::move(*own);
    if (take_kept && !prewritten && own != nullptr && *own)
      connection = (*own)->looks_reusable() ? std::move(*own) : nullptr;
    const bool reused = connection != nullptr;
    if (reused) {
      connection->expires_at(deadline);
    } else {
      connection = client.new_connection(lane, target.origin);
      if (auto failed = co_await connection->open(target.origin, deadline))
        co_return std::unexpected(*failed);
      // A resend's clock starts at its final send: the wait for a new
      // connection is the price of the server's close, not its answer.
      if (!take_kept && !sending.scheduled) sending.t0 = Clock::now();
    }
    error_code ec = sending.write_error;
    if (!prewritten) {
      render_head(connection->request_head, method, target, body.size());
      if (sending.scheduled && take_kept) sending.written = Clock::now();
      ec = co_await connection->write(connection->request_head, body);
    }
    Stage stage = Stage::write;
    ResponseReader reader;
    const std::uint64_t received_before = connection->received();
    if (!ec) {
      ec = co_await detail::read_response(
          *connection, reader, true, [](std::string_view) { return true; }, NoHook{});
      stage = Stage::response;
    }
    if (!ec) co_return Opened{std::move(connection), std::move(reader)};
    const Failure failure{stage, ec, connection->deadline_passed()};
    const bool unanswered = connection->received() == received_before;
    if (!reused || failure.deadline_passed || !closed_under_request(stage, ec, unanswered))
      co_return std::unexpected(failure);
    ++sending.resent;
  }
}

runtime::Task<error_code> read_body_text(Connection& c, ResponseReader& reader, std::string& out,
                                         std::size_t limit) {
  co_return co_await read_body(c, reader, [&](std::string_view data) {
    out.append(data.substr(0, limit - std::min(limit, out.size())));
    return out.size() < limit;
  });
}

}  // namespace http
