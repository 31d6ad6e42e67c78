#include "generator/stream_completion.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "generator/body_decoder.hpp"
#include "generator/deadline_watchdog.hpp"
#include "generator/error_words.hpp"
#include "generator/http_exchange.hpp"
#include "generator/stream_state.hpp"
#include "text/utf8.hpp"

namespace generator {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

RequestSample failed_sample(FailureStage stage, std::string_view message) {
  RequestSample sample;
  sample.failure = records::failure_saying(stage, message);
  return sample;
}

// Body bytes reach the line scanner in slices of at most this many, so that
// whether an over-long event is dropped does not depend on how much one read
// happened to return.
constexpr std::size_t scan_slice = 4096;

// Streams the events of a 2xx answer through `state` until it ends or is
// cut. Returns the error that ended the stream early, if any.
runtime::Task<error_code> read_events(Connection& c, BodyDecoder& decoder, StreamState& state,
                                      DeadlineWatchdog& watchdog, Clock::time_point bound) {
  c.lines.clear();
  for (;;) {
    if (std::string_view in = c.pending(); !in.empty()) {
      error_code ec;
      std::size_t used = decoder.decode(
          in,
          [&](std::string_view data) {
            for (; data.size() > scan_slice; data.remove_prefix(scan_slice))
              scan_lines(c.lines, data.substr(0, scan_slice), state);
            scan_lines(c.lines, data, state);
          },
          ec);
      c.consume(used);
      // The rest of a cut stream is never read; its connection is dropped.
      if (state.was_cut()) co_return asio::error::message_size;
      // Once text has come, each chunk gets the full wait from the previous
      // one, within the request's bound.
      if (state.has_text()) watchdog.set_deadline(std::min(Clock::now() + max_wait, bound));
      if (ec) co_return ec;
    }
    if (decoder.done()) co_return error_code{};
    c.make_room();
    auto [ec, n] = co_await c.read_some();
    c.commit(n);
    if (ec && c.pending().empty()) {
      if (ec == asio::error::eof && decoder.ends_at_close()) co_return error_code{};
      co_return ec;
    }
  }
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

Clock::time_point request_bound(Clock::time_point first_token_deadline,
                                std::uint32_t expected_tokens) {
  return first_token_deadline + per_token_allowance * expected_tokens;
}

runtime::Task<RequestSample> stream_on_lane(HttpClient& client, std::size_t lane,
                                            const std::optional<HttpTarget>& target,
                                            std::string_view body, std::uint32_t expected_tokens,
                                            Clock::time_point t0, Clock::time_point deadline) {
  // The URL itself is not quoted: it may carry what a log should not.
  if (!target)
    co_return failed_sample(FailureStage::invalid_url, "not an absolute http or https URL");

  auto watchdog = DeadlineWatchdog::start(client.lane_executor(lane), deadline);
  exchange::Sending sending{t0};
  auto opened = co_await exchange::send_and_read_head(client, lane, *target, "POST", body,
                                                      *watchdog, deadline, sending);
  if (!opened) {
    watchdog->stop();
    const exchange::Failed& f = opened.error();
    if (f.deadline_passed) {
      RequestSample sample =
          failed_sample(FailureStage::first_token_timeout, "no response head before the deadline");
      sample.resent = sending.resent;
      co_return sample;
    }
    RequestSample sample = failed_sample(stage_of_error(f.stage, f.ec), f.ec.message());
    sample.resent = sending.resent;
    co_return sample;
  }

  Connection& c = *opened->connection;
  const ResponseHead& head = opened->head;
  BodyDecoder decoder;
  decoder.start(head.framing, head.content_length);
  if (head.status < 200 || head.status > 299) {
    std::string error_text;
    error_code ec = co_await exchange::read_body_text(c, decoder, error_text, error_body_limit);
    bool clean = !ec && !watchdog->fired() && decoder.done() && head.keep_alive;
    watchdog->stop();
    if (clean) client.give_back(lane, std::move(opened->connection));
    std::string body = text::lossy_utf8(error_text);
    RequestSample sample = failed_sample(FailureStage::http_status, error_words(body));
    sample.failure->status = static_cast<std::uint16_t>(head.status);
    sample.failure->body = std::move(body);
    sample.resent = sending.resent;
    co_return sample;
  }

  StreamState state(expected_tokens);
  const Clock::time_point bound = request_bound(deadline, expected_tokens);
  error_code ec = co_await read_events(c, decoder, state, *watchdog, bound);
  const bool fired = watchdog->fired();
  watchdog->stop();
  if (fired && !state.has_text()) state.mark_timed_out();
  if (fired && state.has_text() && Clock::now() >= bound) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound - t0).count();
    state.cut("the request ran past its " + std::to_string(seconds) + " s bound");
  }
  if (ec && !fired)
    state.mark_broken(ec == asio::error::eof ? "the server closed the connection before a finish"
                                             : ec.message());
  // The end of a chunked or sized body leaves a kept connection ready for the next request.
  if (!ec && !fired && decoder.done() && head.keep_alive)
    client.give_back(lane, std::move(opened->connection));
  RequestSample sample = std::move(state).finish(sending.t0);
  sample.resent = sending.resent;
  if (ec && !fired && sample.failure && !sample.failure->from_server)
    sample.failure->transport = true;
  co_return sample;
}

asio::awaitable<RequestSample> stream_completion(
    HttpClient& client, std::string_view url, std::string_view body, std::uint32_t expected_tokens,
    std::optional<std::chrono::milliseconds> time_limit) {
  const Clock::time_point t0 = Clock::now();
  const Clock::time_point deadline = first_token_deadline(t0, time_limit);
  const std::optional<HttpTarget> target = parse_target(url);
  co_return co_await asio::co_spawn(
      client.lane_executor(0),
      stream_on_lane(client, 0, target, body, expected_tokens, t0, deadline), asio::use_awaitable);
}

}  // namespace generator
