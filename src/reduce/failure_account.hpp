#pragma once
// The account of a point's failed requests for the user: which stages failed,
// with which status and words, how often. Pure; the caller writes the line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/request_sample.hpp"

namespace reduce {

// Failed requests that went wrong the same way.
struct FailureGroup {
  records::FailureStage stage = records::FailureStage::response;
  std::optional<std::uint16_t> status;  // for HTTP status failures
  std::string message;                  // raw; escape before showing
  std::size_t count = 0;
  // token_count only: the spread of what arrived and what was asked for.
  std::uint32_t min_received = 0, max_received = 0;
  std::uint32_t min_expected = 0, max_expected = 0;
};

// The failed samples grouped by stage, status and words, most frequent first
// (ties in order of first appearance).
std::vector<FailureGroup> group_failures(std::span<const records::RequestSample> samples);

// `8 × HTTP 500 "..."; 2 × connect "..."; 1 more kind`: at most `max_groups`
// groups, every untrusted text escaped for a terminal. Empty when nothing failed.
std::string describe_failures(std::span<const records::RequestSample> samples,
                              std::size_t max_groups = 3);

// One failed sample the same way, without the count: `connect "..."`.
std::string describe_failure(const records::RequestSample& sample);

// `[bench] point c=8: 8 of 100 requests failed: ...` (no newline), followed
// by `; 3 requests resent on a new connection` when some were, or the
// latter alone when nothing failed; nothing when every request completed
// on its first send.
std::optional<std::string> point_failure_line(std::uint32_t concurrency,
                                              std::span<const records::RequestSample> samples);

// `[bench] the engine answered HTTP 401 ...` (no newline) when a request was
// refused as unauthorized: the server wants an API key, which the harness
// sends from OPENAI_API_KEY. `key_set` says whether that holds one, so the
// line says what to do: set it, or check the one set.
std::optional<std::string> api_key_hint(std::span<const records::RequestSample> samples,
                                        bool key_set);

// Whether the sample failed before a connection could carry its request
// (bad URL, name resolution, connect, TLS): a configuration problem, not
// the engine's.
bool failed_before_connection(const records::RequestSample& sample);

// Whether the engine stopped answering during a point: after some requests
// completed, the point's last ones (in order of completion, at least two)
// all went unanswered: refused, cut off or never sent over a connection.
bool engine_stopped_answering(std::span<const records::RequestSample> samples);

}  // namespace reduce
