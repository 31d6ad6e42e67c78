#pragma once
// One streamed request's outcome. Every failure of a request is a value of
// this type, never an error of the run.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace records {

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

// "connect", "TLS", "HTTP", ...: the stage as the user reads it.
std::string_view stage_name(FailureStage stage);

// How far a request had got when it failed at a stage. The one list behind
// every question of whether a failure is the engine's answer or a request
// lost on the way.
enum class Reach : std::uint8_t {
  harness,        // the harness could not open a socket: its own limit, not the engine's
  no_connection,  // no connection carried the request: its URL, the name, connect, TLS
  connection,     // a connection took the request, but no response head came back whole
  engine,         // the engine answered (a refusal, a stream) or stayed silent past the deadline
};
Reach reach_of(FailureStage stage);

// Enough of a message to read the reason; error pages run on for kilobytes.
inline constexpr std::size_t failure_message_chars = 200;

// Why a request failed, for the user; absent on completed requests.
struct RequestFailure {
  FailureStage stage = FailureStage::response;
  // The server's own words where it gave some (the words of an error body,
  // an in-stream error event), else the transport's description, at most
  // failure_message_chars characters. Untrusted text: escape it before it
  // reaches a terminal.
  std::string message;
  // For token_count: what arrived and what was asked for.
  std::uint32_t received_tokens = 0;
  std::uint32_t expected_tokens = 0;
  // For http_status: the answer's status and its body as read. The message
  // holds only the body's words, cut; the probe needs the rest: it looks for
  // an image refusal anywhere in the body and quotes the words uncut.
  std::optional<std::uint16_t> status;
  std::string body;
  // The message is the server's own (an error body or an in-stream error),
  // not a description of what the harness saw.
  bool from_server = false;
  // A stream whose connection or framing broke after its head: the answer
  // was lost on the way, the engine said nothing about it.
  bool transport = false;

  // The engine gave no answer to judge: the request never got a response
  // head, or its stream broke on the way.
  bool lost_on_the_way() const { return reach_of(stage) != Reach::engine || transport; }
};

// A failure at `stage` saying `words`, cut to failure_message_chars
// characters with "…" where cut, counted by their lead bytes (a stray byte
// counts as one).
RequestFailure failure_saying(FailureStage stage, std::string_view words);

struct RequestSample {
  std::optional<double> ttft_ms;
  std::optional<double> tpot_ms;
  std::optional<double> e2el_ms;
  std::vector<double> itl_ms;
  std::uint32_t output_tokens = 0;
  bool completed = false;
  bool short_stop = false;
  // Set on every sample that is not completed.
  std::optional<RequestFailure> failure;
  // usage.prompt_tokens as the engine reported it, when it did.
  std::optional<std::uint32_t> prompt_tokens;
  // usage.prompt_tokens_details.cached_tokens: the prompt tokens the engine
  // took from its prefix cache, when it said.
  std::optional<std::uint32_t> cached_prompt_tokens;
  // The conversation turn the request was (0 for the first, and for every
  // request that is not part of a conversation).
  std::uint16_t turn = 0;
  // Times the request was sent again on a new connection because its kept
  // one had been closed before the request went out; its timing starts at
  // the last send.
  std::uint8_t resent = 0;

  // The status of a non-2xx answer.
  std::optional<std::uint16_t> http_status() const {
    return failure ? failure->status : std::nullopt;
  }
  // No text came before the first-token deadline.
  bool timed_out() const { return failure && failure->stage == FailureStage::first_token_timeout; }
  bool lost_on_the_way() const { return failure && failure->lost_on_the_way(); }
};

}  // namespace records
