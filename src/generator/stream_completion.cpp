#include "generator/stream_completion.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "generator/error_words.hpp"
#include "generator/stream_state.hpp"
#include "http/exchange.hpp"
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

// The request's stage for a step of the exchange that broke.
FailureStage stage_of(http::Stage stage) {
  switch (stage) {
    case http::Stage::resolve:
      return FailureStage::resolve;
    case http::Stage::connect:
      return FailureStage::connect;
    case http::Stage::tls:
      return FailureStage::tls;
    case http::Stage::write:
      return FailureStage::write;
    case http::Stage::response:
      break;
  }
  return FailureStage::response;
}

// Body bytes reach the line scanner in slices of at most this many, so that
// whether an over-long event is dropped does not depend on how much one read
// happened to return.
constexpr std::size_t scan_slice = 4096;

// Streams the events of a 2xx answer through `state` until it ends or is
// cut. Returns the error that ended the stream early, if any.
runtime::Task<error_code> read_events(http::Connection& c, http::ResponseReader& reader,
                                      StreamState& state, std::string& unfinished_line,
                                      Clock::time_point bound) {
  unfinished_line.clear();
  co_return co_await http::read_body(
      c, reader,
      [&](std::string_view data) {
        for (; data.size() > scan_slice; data.remove_prefix(scan_slice))
          scan_lines(unfinished_line, data.substr(0, scan_slice), state);
        scan_lines(unfinished_line, data, state);
        // The rest of a cut stream is never read; its connection is dropped.
        return !state.was_cut();
      },
      [&] {
        // Once text has come, each read gets the full wait from the previous
        // one, within the request's bound.
        if (state.has_text()) c.expires_at(std::min(Clock::now() + max_wait, bound));
      });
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

runtime::Task<RequestSample> stream_on_lane(http::HttpClient& client, std::size_t lane,
                                            const std::optional<http::HttpTarget>& target,
                                            std::string_view body, std::uint32_t expected_tokens,
                                            Clock::time_point t0, Clock::time_point deadline,
                                            std::string& unfinished_line, ScheduledSend* scheduled,
                                            std::string* answer) {
  // The URL itself is not quoted: it may carry what a log should not.
  if (!target)
    co_return failed_sample(FailureStage::invalid_url, "not an absolute http or https URL");

  http::Sending sending{t0};
  sending.scheduled = scheduled != nullptr;
  if (scheduled && scheduled->prewritten) {
    sending.prewritten = true;
    sending.write_error = scheduled->write_error;
    sending.written = scheduled->written;
  }
  std::unique_ptr<http::Connection>* own = scheduled ? scheduled->own : nullptr;
  // Keeps a reusable connection for the next request: the sender's own, or the pool's.
  auto keep = [&](std::unique_ptr<http::Connection> connection) {
    if (own != nullptr)
      *own = std::move(connection);
    else
      client.give_back(lane, std::move(connection));
  };
  auto opened = co_await http::send_and_read_head(client, lane, *target, "POST", body, deadline,
                                                  sending, own);
  if (scheduled) scheduled->written = sending.written;
  if (!opened) {
    const http::Failure& f = opened.error();
    if (f.deadline_passed) {
      RequestSample sample =
          failed_sample(FailureStage::first_token_timeout, "no response head before the deadline");
      sample.resent = sending.resent;
      co_return sample;
    }
    RequestSample sample = failed_sample(stage_of_error(stage_of(f.stage), f.ec), f.ec.message());
    sample.resent = sending.resent;
    co_return sample;
  }

  http::Connection& c = *opened->connection;
  http::ResponseReader& reader = opened->reader;
  const http::ResponseHead& head = reader.head();
  if (head.status < 200 || head.status > 299) {
    std::string error_text;
    error_code ec = co_await http::read_body_text(c, reader, error_text, error_body_limit);
    if (!ec && !c.deadline_passed() && head.keep_alive) keep(std::move(opened->connection));
    std::string body = text::lossy_utf8(error_text);
    RequestSample sample = failed_sample(FailureStage::http_status, error_words(body));
    sample.failure->status = static_cast<std::uint16_t>(head.status);
    sample.failure->body = std::move(body);
    sample.resent = sending.resent;
    co_return sample;
  }

  StreamState state(expected_tokens);
  state.keep_answer(answer);
  const Clock::time_point bound = request_bound(deadline, expected_tokens);
  error_code ec = co_await read_events(c, reader, state, unfinished_line, bound);
  const bool fired = c.deadline_passed();
  if (fired && !state.has_text()) state.mark_timed_out();
  if (fired && state.has_text() && Clock::now() >= bound) {
    // The bound's length from the send, not from a scheduled instant before it.
    const auto from = sending.scheduled ? sending.written : t0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound - from).count();
    state.cut("the request ran past its " + std::to_string(seconds) + " s bound");
  }
  if (ec && !fired)
    state.mark_broken(ec == asio::error::eof ? "the server closed the connection before a finish"
                                             : ec.message());
  // The end of a chunked or sized body leaves a kept connection ready for the next request.
  if (!ec && !fired && head.keep_alive) keep(std::move(opened->connection));
  RequestSample sample = std::move(state).finish(sending.t0);
  sample.resent = sending.resent;
  if (ec && !fired && sample.failure && !sample.failure->from_server)
    sample.failure->transport = true;
  co_return sample;
}

asio::awaitable<RequestSample> stream_completion(
    http::HttpClient& client, std::string_view url, std::string_view body,
    std::uint32_t expected_tokens, std::optional<std::chrono::milliseconds> time_limit) {
  const Clock::time_point t0 = Clock::now();
  const Clock::time_point deadline = first_token_deadline(t0, time_limit);
  const std::optional<http::HttpTarget> target = http::parse_target(url);
  std::string unfinished_line;
  co_return co_await asio::co_spawn(
      client.lane_executor(0),
      stream_on_lane(client, 0, target, body, expected_tokens, t0, deadline, unfinished_line),
      asio::use_awaitable);
}

}  // namespace generator
