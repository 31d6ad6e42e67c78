#pragma once
// The first half of every request: a connection (kept or new), the request
// written, the final response head read (interim 1xx heads skipped). Shared
// by the streaming POST and the GET; runs on one lane's event loop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "generator/body_decoder.hpp"
#include "generator/connection.hpp"
#include "generator/deadline_watchdog.hpp"
#include "generator/http_client.hpp"
#include "generator/response_head.hpp"
#include "runtime/executor.hpp"

namespace generator::exchange {

struct Opened {
  std::unique_ptr<Connection> connection;
  ResponseHead head;
};

struct Failed {
  FailureStage stage;
  boost::system::error_code ec;
  // The exchange's own deadline passed (not a connect or handshake bound).
  bool deadline_passed = false;
};

// How the request of an exchange went out: when its last attempt began and
// how often it was sent again on a new connection.
struct Sending {
  std::chrono::steady_clock::time_point t0;
  std::uint8_t resent = 0;
};

// Interim heads beyond this many end the exchange as a broken response.
inline constexpr int max_interim_heads = 32;

// `method` is "GET" or "POST"; a POST carries `body` as application/json.
// A request whose kept connection fails while it is being written (the
// server closed it while idle, so never saw the request) is sent once more
// on a new connection; `sending` then says so and starts at that attempt.
// With `own`, the connection kept there is used instead of the pool's.
runtime::Task<std::expected<Opened, Failed>> send_and_read_head(
    HttpClient& client, std::size_t lane, const HttpTarget& target, std::string_view method,
    std::string_view body, DeadlineWatchdog& watchdog,
    std::chrono::steady_clock::time_point deadline, Sending& sending,
    std::unique_ptr<Connection>* own = nullptr);

// Reads the body into `out` until it ends (decoder.done()), `limit` bytes are
// kept (the rest is not read), a read fails or the framing breaks.
runtime::Task<boost::system::error_code> read_body_text(Connection& c, BodyDecoder& decoder,
                                                        std::string& out, std::size_t limit);

}  // namespace generator::exchange
