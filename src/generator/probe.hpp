#pragma once
// The probe: one request with a time limit that tells whether the engine
// answers at all and, for an image-bearing profile, whether it takes images.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corpus/corpus.hpp"
#include "error/bench_error.hpp"
#include "generator/transport_failure.hpp"
#include "http/client.hpp"
#include "records/probe_report.hpp"

namespace generator {

// Absent: the probe obtained nothing measurable.
using ProbeOutcome = error::Result<std::optional<records::ProbeReport>>;

// Whether a refusal says the engine does not take image input.
bool explicit_vision_unavailable(std::optional<std::uint16_t> status,
                                 std::optional<std::string_view> body);

// Whole milliseconds of a limit given as a real: fraction dropped, negative
// and NaN as 0.
std::chrono::milliseconds probe_time_limit(double time_limit_ms);

// Worth sending again: lost on the way, or refused as busy (429, 503).
bool probe_worth_retrying(const RequestSample& sample);

// The probe is sent at most this many times.
inline constexpr std::uint32_t probe_attempts = 4;

// The judgement of the probe's last sample; `with_images` tells whether the
// corpus attaches images to its requests. A request that got no response
// head, or whose text stopped before a finish, has no measurable response;
// an HTTP refusal ends the run quoting the server's words.
ProbeOutcome judge_probe(const RequestSample& sample, bool with_images);

// The line naming why the probe failed, when its outcome does not say it:
// no measurable response after `attempts` sendings, or a stream without a
// first token whose server said why.
std::optional<std::string> probe_failure_line(const RequestSample& sample,
                                              const ProbeOutcome& outcome, std::uint32_t attempts);

// The tokens a probe asks for, in a run and in probe mode.
inline constexpr std::uint32_t probe_max_tokens = 32;

// Sends the corpus's untagged first prompt with `max_tokens` under the time
// limit, again after a pause while `probe_worth_retrying` (one line per
// failed attempt), at most `probe_attempts` times.
boost::asio::awaitable<ProbeOutcome> run_probe(http::HttpClient& client, std::string_view base_url,
                                               std::string_view model, const corpus::Corpus& corpus,
                                               double time_limit_ms, std::uint32_t max_tokens);

}  // namespace generator
