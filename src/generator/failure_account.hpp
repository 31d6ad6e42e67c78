#pragma once
// The account of a point's failed requests for the user: which stages failed,
// with which status and words, how often. Pure; the caller writes the line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "generator/request_sample.hpp"

namespace generator {

// Failed requests that went wrong the same way.
struct FailureGroup {
  FailureStage stage = FailureStage::response;
  std::optional<std::uint16_t> status;  // for HTTP status failures
  std::string message;                  // raw, cut to a readable length; escape before showing
  std::size_t count = 0;
  // token_count only: the spread of what arrived and what was asked for.
  std::uint32_t min_received = 0, max_received = 0;
  std::uint32_t min_expected = 0, max_expected = 0;
};

// Why a request that did not complete failed: its `failure`, or, for a
// sample that carries none, what its other fields say.
RequestFailure failure_of(const RequestSample& sample);

// The server's own words for a failure: for an HTTP error whose body is a
// JSON error document (error.message, error, message or detail), those;
// else the failure's message.
std::string server_words(const RequestSample& sample);

// The failed samples grouped by stage, status and words, most frequent first
// (ties in order of first appearance).
std::vector<FailureGroup> group_failures(std::span<const RequestSample> samples);

// `8 × HTTP 500 "..."; 2 × connect "..."; 1 more kind`: at most `max_groups`
// groups, every untrusted text escaped for a terminal. Empty when nothing failed.
std::string describe_failures(std::span<const RequestSample> samples, std::size_t max_groups = 3);

// One failed sample the same way, without the count: `connect "..."`.
std::string describe_failure(const RequestSample& sample);

// `[bench] point c=8: 8 of 100 requests failed: ...` (no newline), followed
// by `; 3 requests resent on a new connection` when some were, or the
// latter alone when nothing failed; nothing when every request completed
// on its first send.
std::optional<std::string> point_failure_line(std::uint32_t concurrency,
                                              std::span<const RequestSample> samples);

// The stages before a response: URL, name, connection, TLS, writing the
// request and reading or framing the answer.
bool is_transport_stage(FailureStage stage);

// Whether the sample failed before a connection could carry its request
// (bad URL, name resolution, connect, TLS): a configuration problem, not
// the engine's.
bool failed_before_connection(const RequestSample& sample);

// Whether the engine stopped answering during a point: after some requests
// completed, the point's last ones (in order of completion, at least two)
// all went unanswered: refused, cut off or never sent over a connection.
bool engine_stopped_answering(std::span<const RequestSample> samples);

// Whether the TLS handshake got no answer in time, as when the port speaks
// plain http and waits for a request.
bool handshake_timed_out(const RequestSample& sample);

}  // namespace generator
