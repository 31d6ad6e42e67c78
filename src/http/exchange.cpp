#include "http/exchange.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <charconv>

#include "http/api_key.hpp"

namespace http {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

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

}  // namespace

runtime::Task<std::expected<Opened, Failure>> send_and_read_head(
    HttpClient& client, std::size_t lane, const HttpTarget& target, std::string_view method,
    std::string_view body, Clock::time_point deadline, Sending& sending,
    std::unique_ptr<Connection>* own) {
  for (bool take_kept = true;; take_kept = false) {
    std::unique_ptr<Connection> connection;
    if (take_kept && own == nullptr) connection = client.take_idle(lane, target.origin);
    if (take_kept && own != nullptr && *own)
      connection = (*own)->looks_reusable() ? std::move(*own) : nullptr;
    const bool reused = connection != nullptr;
    if (reused) {
      connection->expires_at(deadline);
    } else {
      connection = client.new_connection(lane, target.origin);
      if (auto failed = co_await connection->open(target.origin, deadline))
        co_return std::unexpected(*failed);
    }
    render_head(connection->request_head, method, target, body.size());
    error_code ec = co_await connection->write(connection->request_head, body);
    Stage stage = Stage::write;
    ResponseReader reader;
    if (!ec) {
      ec = co_await detail::read_response(
          *connection, reader, true, [](std::string_view) { return true; }, NoHook{});
      stage = Stage::response;
    }
    if (!ec) co_return Opened{std::move(connection), std::move(reader)};
    const Failure failure{stage, ec, connection->deadline_passed()};
    // Only a request that never went out whole is sent again: the server
    // may have acted on one it read, and a failure there must show as one.
    // A kept connection whose writing fails was closed by the server while
    // idle, before the request reached it.
    if (!reused || stage != Stage::write || failure.deadline_passed)
      co_return std::unexpected(failure);
    sending.t0 = Clock::now();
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
