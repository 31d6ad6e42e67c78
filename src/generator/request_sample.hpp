#pragma once
// One streamed request's outcome. Every failure of a request is a value of
// this type, never an error of the run.
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace generator {

// Where a failed request went wrong, in the order a request meets them.
enum class FailureStage : std::uint8_t {
  invalid_url,          // the URL could not be turned into a request
  descriptors,          // the harness ran out of file descriptors (not the engine's doing)
  resolve,              // the host name did not resolve
  connect,              // no TCP connection (refused, unreachable, connect time-out)
  tls,                  // TLS handshake or certificate verification
  write,                // sending the request
  response,             // reading or framing the response (head or body) broke
  http_status,          // a non-2xx answer
  first_token_timeout,  // no text by the first-token deadline
  stream_broken,        // the stream ended or broke before a finish
  token_count,          // the stream finished with a token count the verdict refuses
};

// Why a request failed, for the user; absent on completed requests.
struct RequestFailure {
  FailureStage stage = FailureStage::response;
  // The server's own words where it gave some (error body, in-stream error
  // event), else the transport's description. Untrusted text: escape it
  // before it reaches a terminal.
  std::string message;
  // For token_count: what arrived and what was asked for.
  std::uint32_t received_tokens = 0;
  std::uint32_t expected_tokens = 0;
  // The message is the server's own (an error body or an in-stream error),
  // not a description of what the harness saw.
  bool from_server = false;
  // A stream whose connection or framing broke after its head: the answer
  // was lost on the way, the engine said nothing about it.
  bool transport = false;
};

struct RequestSample {
  std::optional<double> ttft_ms;
  std::optional<double> tpot_ms;
  std::optional<double> e2el_ms;
  std::vector<double> itl_ms;
  std::optional<std::string> error_body;
  std::optional<std::uint16_t> http_status;
  std::uint32_t output_tokens = 0;
  bool completed = false;
  bool short_stop = false;
  bool no_first_token = false;
  bool timed_out = false;
  // Set on every sample that is not completed.
  std::optional<RequestFailure> failure;
  // usage.prompt_tokens as the engine reported it, when it did.
  std::optional<std::uint32_t> prompt_tokens;
  // Times the request was sent again on a new connection because its kept
  // one had been closed before the request went out; its timing starts at
  // the last send.
  std::uint8_t resent = 0;
};

// "connect", "TLS", "HTTP status", ...: the stage as the user reads it.
std::string_view stage_name(FailureStage stage);

// The stage a transport error belongs to: `stage`, unless the error says
// the process or the system ran out of file descriptors.
FailureStage stage_of_error(FailureStage stage, const std::error_code& ec);
FailureStage stage_of_error(FailureStage stage, const boost::system::error_code& ec);

}  // namespace generator
