#pragma once
// Sends one prepared completion request and times its streamed answer token
// by token. Whatever happens, the outcome is a RequestSample.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "generator/transport_failure.hpp"
#include "http/client.hpp"
#include "http/target.hpp"
#include "runtime/executor.hpp"

namespace generator {

// The longest wait for the answer (before the first token) and for each
// chunk after it.
inline constexpr std::chrono::seconds max_wait{180};
// What a caller's time limit gets on top, for the answer to arrive.
inline constexpr std::chrono::milliseconds time_limit_grace{500};
inline constexpr std::size_t error_body_limit = 4096;

// What a request gets per requested token on top of its first-token wait
// before it is cut, however steadily the server keeps it alive: twenty times
// the latency objective's time per token, so only a broken engine meets it.
inline constexpr std::chrono::seconds per_token_allowance{1};

// The instant by which the first token must have arrived.
std::chrono::steady_clock::time_point first_token_deadline(
    std::chrono::steady_clock::time_point t0, std::optional<std::chrono::milliseconds> time_limit);

// The instant by which the whole request must have ended: its first-token
// deadline plus per_token_allowance for each expected token. A request still
// streaming then fails as "the request ran past its N s bound".
std::chrono::steady_clock::time_point request_bound(
    std::chrono::steady_clock::time_point first_token_deadline, std::uint32_t expected_tokens);

// `body` is the rendered JSON body and `target` the parsed URL (absent when
// the URL is not an absolute http or https one), both borrowed until the
// returned awaitable completes. The same on a given lane of the client, from
// a coroutine already running there (the point runner's workers, which parse
// their point's URL once); t0 and the deadline are the caller's.
// `unfinished_line` holds the stream's incomplete last line; a worker passes
// the same string to all its requests, so it grows once.
//
// With `scheduled` (an open-loop request), t0 is the request's scheduled
// instant, its latencies count from there whether or not it is sent again,
// it goes out on the connection kept in `scheduled->own` (kept there again
// afterwards, when reusable), and `scheduled->written` says when it was
// written. With `prewritten`, the sender has written it on that connection
// already (at `written`, with `write_error`): only the answer is read.
// With `answer`, the text of the answer is appended there as it streams (a
// conversation sends it back in its next turn).
struct ScheduledSend {
  std::unique_ptr<http::Connection>* own = nullptr;
  bool prewritten = false;
  boost::system::error_code write_error{};
  std::chrono::steady_clock::time_point written{};
};
runtime::Task<RequestSample> stream_on_lane(
    http::HttpClient& client, std::size_t lane, const std::optional<http::HttpTarget>& target,
    std::string_view body, std::uint32_t expected_tokens, std::chrono::steady_clock::time_point t0,
    std::chrono::steady_clock::time_point deadline, std::string& unfinished_line,
    ScheduledSend* scheduled = nullptr, std::string* answer = nullptr);

boost::asio::awaitable<RequestSample> stream_completion(
    http::HttpClient& client, std::string_view url, std::string_view body,
    std::uint32_t expected_tokens, std::optional<std::chrono::milliseconds> time_limit);

}  // namespace generator
