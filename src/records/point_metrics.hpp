#pragma once
// The metrics of one measured point, over its completed requests. Latency
// statistics are absent when no completed request gave a value; rates divide
// by the point's duration, which is always positive.
#include <cstdint>
#include <optional>

namespace records {

struct PointMetrics {
  std::uint64_t completed = 0;            // requests that finished their stream
  double duration_s = 0.0;                // wall time of the point, rounded to 0.01 s
  std::uint64_t good = 0;                 // completed within both latency objectives
  std::uint32_t num_prompts = 0;          // requests the point sent
  std::uint64_t short_stops = 0;          // completed before the requested output length
  std::uint64_t total_output_tokens = 0;  // summed over completed requests

  std::optional<double> mean_ttft_ms{};    // time to first token: mean,
  std::optional<double> median_ttft_ms{};  // median
  std::optional<double> p99_ttft_ms{};     // and 99th percentile
  std::optional<double> mean_tpot_ms{};    // time per output token after the first: mean,
  std::optional<double> median_tpot_ms{};  // median
  std::optional<double> p99_tpot_ms{};     // and 99th percentile
  std::optional<double> mean_itl_ms{};     // gaps between tokens, pooled over requests: mean,
  std::optional<double> median_itl_ms{};   // median
  std::optional<double> p99_itl_ms{};      // and 99th percentile
  std::optional<double> mean_e2el_ms{};    // request start to last token: mean,
  std::optional<double> median_e2el_ms{};  // median
  std::optional<double> p99_e2el_ms{};     // and 99th percentile

  double output_throughput = 0.0;       // output tokens per second
  double total_token_throughput = 0.0;  // equals output_throughput: prompt tokens are not counted
  double request_throughput = 0.0;      // completed requests per second
  double request_goodput = 0.0;         // good requests per second

  friend bool operator==(const PointMetrics&, const PointMetrics&) = default;
};

}  // namespace records
