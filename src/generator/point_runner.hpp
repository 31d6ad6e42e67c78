#pragma once
// The load of a run: one concurrency point in a closed loop, and the
// throw-away warm-up requests before it.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string_view>
#include <vector>

#include "corpus/corpus.hpp"
#include "generator/request.hpp"
#include "generator/transport_failure.hpp"
#include "http/client.hpp"
#include "records/point_metrics.hpp"

namespace generator {

// Request i of a point: session prompt i (wrapping at the end of the
// corpus, which must hold sessions) and, under the sampled policy, output
// length i (wrapping likewise), else the profile's fixed length.
struct PlannedRequest {
  std::uint32_t session = 0;
  std::uint32_t max_tokens = 0;
};
PlannedRequest plan_request(const corpus::Corpus& corpus, std::uint64_t i);

// A measured point: its metrics and the samples they were made from, in
// order of completion (the failures among them explain themselves).
struct PointRun {
  records::PointMetrics metrics;
  std::vector<RequestSample> samples;
};

// Sends `prompt_count` requests through max(concurrency, 1) workers, each
// sending its next request as soon as its previous one has ended, and
// returns the point's metrics. Workers run on the client's executor. Each
// body is written when its request is sent (its images drawn just before
// t0); a request whose images cannot be made is left out.
boost::asio::awaitable<PointRun> run_point(http::HttpClient& client, const corpus::Corpus& corpus,
                                           std::string_view base_url, std::string_view model,
                                           std::uint32_t concurrency, std::uint32_t prompt_count);

// `count` requests of 32 tokens, one after another; their samples tell the
// caller whether the engine can be reached at all. A TLS handshake that
// times out ends the warm-up at once.
boost::asio::awaitable<std::vector<RequestSample>> warmup(http::HttpClient& client,
                                                          const corpus::Corpus& corpus,
                                                          std::string_view base_url,
                                                          std::string_view model,
                                                          std::uint32_t count);

}  // namespace generator
