#pragma once
// The load of an open-loop point: requests sent at the instants of a
// schedule, whatever the answers to earlier ones are doing.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "corpus/corpus.hpp"
#include "generator/transport_failure.hpp"
#include "http/client.hpp"
#include "records/point_metrics.hpp"

namespace generator {

struct RateRun {
  // Over the time from the first scheduled instant to the last answer.
  records::PointMetrics metrics;
  std::vector<RequestSample> samples;  // in order of completion
  // Actual write minus scheduled instant, per request that was written; for
  // a request that waited for a free slot, minus the instant the slot freed.
  std::vector<double> send_lag_ms;
  // When request i was written, in seconds from the first scheduled instant;
  // NaN for one that never was.
  std::vector<double> written_s;
  // When each request that got text got its first token, in seconds from
  // the first scheduled instant, in no particular order.
  std::vector<double> first_token_s;
  std::uint32_t peak_in_flight = 0;
  std::uint32_t waited = 0;  // requests whose turn came while every slot was busy
  double cpu_seconds = 0;    // the process's CPU time during the point
  double wall_seconds = 0;   // the point's wall time, first instant to last answer
};

// What an open-loop point sends when its requests are not the corpus's
// session prompts (a replayed trace).
class OpenLoopRequests {
 public:
  virtual ~OpenLoopRequests() = default;
  // The endpoint, after `base_url`.
  virtual std::string url(std::string_view base_url) const = 0;
  // Appends request i's body to `out` and returns the tokens it asks for.
  // Called from several lanes at once: it must keep no state of its own.
  virtual std::uint32_t append_body(std::uint64_t i, std::string_view model,
                                    std::string& out) const = 0;
};

// Sends request i (session prompt i and its output length, as the closed
// loop's request i) at `offsets_s[i]` seconds after the point's start, from
// at most `max_in_flight` slots spread over the client's lanes. A slot holds
// one request at a time: it takes the next request in schedule order when
// it is free, opens its connection and builds the body a moment before the
// request's instant, writes it on time, and reads its answer. No slot ever
// waits for another's answer, so a request goes out late only when every
// slot is busy with an answer (it then counts as waited) or the client
// cannot keep up (its send lag shows it). Latencies count from the
// scheduled instant. With `requests`, request i is theirs instead.
boost::asio::awaitable<RateRun> run_rate_point(http::HttpClient& client,
                                               const corpus::Corpus& corpus,
                                               std::string_view base_url, std::string_view model,
                                               std::span<const double> offsets_s,
                                               std::uint32_t max_in_flight,
                                               const OpenLoopRequests* requests = nullptr);

}  // namespace generator
