/*
 * Copies a point's metrics into a flat JSON object whose keys match the field names. Both
 * ladder_json and rate_points_json put it under "result", so a key renamed or dropped here changes
 * closed-loop and open-loop blobs alike.
 */
#include "reduce/point_metrics_json.hpp"

#include "jsonval/or_null.hpp"

namespace reduce {

using jsonval::or_null;

boost::json::object point_metrics_json(const records::PointMetrics& m) {
  // Counts are written directly, so 0 is a real zero. Durations, latencies and throughputs go
  // through or_null, which keeps a statistic that could not be computed distinct from one that is
  // zero.
  return {{"completed", m.completed},
          {"duration_s", or_null(m.duration_s)},
          {"good", m.good},
          {"mean_e2el_ms", or_null(m.mean_e2el_ms)},
          {"median_e2el_ms", or_null(m.median_e2el_ms)},
          {"p99_e2el_ms", or_null(m.p99_e2el_ms)},
          {"mean_itl_ms", or_null(m.mean_itl_ms)},
          {"median_itl_ms", or_null(m.median_itl_ms)},
          {"p99_itl_ms", or_null(m.p99_itl_ms)},
          {"mean_tpot_ms", or_null(m.mean_tpot_ms)},
          {"median_tpot_ms", or_null(m.median_tpot_ms)},
          {"p99_tpot_ms", or_null(m.p99_tpot_ms)},
          {"mean_ttft_ms", or_null(m.mean_ttft_ms)},
          {"median_ttft_ms", or_null(m.median_ttft_ms)},
          {"p99_ttft_ms", or_null(m.p99_ttft_ms)},
          {"num_prompts", m.num_prompts},
          {"output_throughput", or_null(m.output_throughput)},
          {"request_goodput", or_null(m.request_goodput)},
          {"request_throughput", or_null(m.request_throughput)},
          {"short_stops", m.short_stops},
          {"total_output_tokens", m.total_output_tokens},
          {"total_token_throughput", or_null(m.total_token_throughput)}};
}

}  // namespace reduce
