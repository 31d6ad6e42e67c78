#include "generator/stream_completion.hpp"

#include <algorithm>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <string>

#include "generator/deadline_watchdog.hpp"
#include "generator/http_exchange.hpp"
#include "generator/stream_state.hpp"
#include "jsonval/json_text.hpp"
#include "text/utf8.hpp"

namespace generator {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Parser = http::response_parser<http::buffer_body>;

namespace {

// Points the parser's body at the connection's chunk buffer before a read.
void lend_chunk(Parser& parser, Connection& c) {
  auto& body = parser.get().body();
  body.data = c.chunk.data();
  body.size = c.chunk.size();
}

std::size_t chunk_filled(Parser& parser, Connection& c) {
  return c.chunk.size() - parser.get().body().size;
}

template <class Stream>
asio::awaitable<error_code> read_events(Stream& stream, Connection& c, Parser& parser,
                                        StreamState& state, DeadlineWatchdog& watchdog) {
  c.lines.clear();
  while (!parser.is_done()) {
    lend_chunk(parser, c);
    auto [ec, consumed] =
        co_await http::async_read_some(stream, c.buffer, parser, exchange::tuple_awaitable);
    if (std::size_t n = chunk_filled(parser, c); n != 0) {
      scan_lines(c.lines, std::string_view(c.chunk.data(), n), state);
      // Once text has come, each chunk gets the full wait from the previous one.
      if (state.has_text()) watchdog.set_deadline(Clock::now() + max_wait);
    }
    if (ec && ec != http::error::need_buffer) co_return ec;
  }
  co_return error_code{};
}

template <class Stream>
asio::awaitable<error_code> read_error_body(Stream& stream, Connection& c, Parser& parser,
                                            std::string& body) {
  while (!parser.is_done() && body.size() < error_body_limit) {
    lend_chunk(parser, c);
    auto [ec, consumed] =
        co_await http::async_read_some(stream, c.buffer, parser, exchange::tuple_awaitable);
    std::size_t n = std::min(chunk_filled(parser, c), error_body_limit - body.size());
    body.append(c.chunk.data(), n);
    if (ec && ec != http::error::need_buffer) co_return ec;
  }
  co_return error_code{};
}

asio::awaitable<RequestSample> stream_on_strand(HttpClient& client, asio::any_io_executor strand,
                                                std::string_view url,
                                                const boost::json::value& body,
                                                std::uint32_t expected_tokens, Clock::time_point t0,
                                                Clock::time_point deadline) {
  auto target = parse_target(url);
  if (!target) co_return RequestSample{};

  auto watchdog = DeadlineWatchdog::start(strand, deadline);
  exchange::Request request{http::verb::post, target->path, 11};
  request.set(http::field::host, target->host_header);
  request.set(http::field::user_agent, "morvane-bench");
  request.set(http::field::content_type, "application/json");
  request.body() = jsonval::to_compact(body);
  request.prepare_payload();

  std::unique_ptr<Connection> connection;
  std::optional<Parser> parser;
  error_code ec = co_await exchange::send_and_read_head(
      client, target->origin, request, *watchdog, connection, parser,
      // An event stream has no length a limit could be set from.
      [](Parser& p) { p.body_limit(boost::none); });
  if (ec) {
    RequestSample sample;
    sample.no_first_token = sample.timed_out = watchdog->fired();
    watchdog->stop();
    co_return sample;
  }

  Connection& c = *connection;
  const unsigned status = parser->get().result_int();
  if (status < 200 || status > 299) {
    std::string error_text;
    ec = co_await c.visit(
        [&](auto& stream) { return read_error_body(stream, c, *parser, error_text); });
    bool clean = !ec && !watchdog->fired() && parser->is_done() && parser->keep_alive();
    watchdog->stop();
    if (clean) client.give_back(std::move(connection));
    RequestSample sample;
    sample.http_status = static_cast<std::uint16_t>(status);
    sample.error_body = text::lossy_utf8(error_text);
    co_return sample;
  }

  StreamState state(expected_tokens);
  ec = co_await c.visit(
      [&](auto& stream) { return read_events(stream, c, *parser, state, *watchdog); });
  const bool fired = watchdog->fired();
  watchdog->stop();
  if (fired && !state.has_text()) state.mark_timed_out();
  // The end of a chunked or sized body leaves a kept connection ready for the next request.
  if (!ec && !fired && parser->is_done() && parser->keep_alive())
    client.give_back(std::move(connection));
  co_return std::move(state).finish(t0);
}

}  // namespace

Clock::time_point first_token_deadline(Clock::time_point t0,
                                       std::optional<std::chrono::milliseconds> time_limit) {
  Clock::duration wait = max_wait;
  if (time_limit) {
    auto limit = std::max(*time_limit, std::chrono::milliseconds::zero());
    if (limit < max_wait - time_limit_grace) wait = limit + time_limit_grace;
  }
  return t0 + wait;
}

asio::awaitable<RequestSample> stream_completion(
    HttpClient& client, std::string_view url, const boost::json::value& body,
    std::uint32_t expected_tokens, std::optional<std::chrono::milliseconds> time_limit) {
  const Clock::time_point t0 = Clock::now();
  const Clock::time_point deadline = first_token_deadline(t0, time_limit);
  co_return co_await exchange::on_own_strand<RequestSample>(
      client.executor(), [&](asio::any_io_executor strand) {
        return stream_on_strand(client, std::move(strand), url, body, expected_tokens, t0,
                                deadline);
      });
}

}  // namespace generator
