#pragma once
// The metrics of one concurrency point: counts, latency statistics and rates
// over its completed requests.
#include <cstdint>
#include <span>

#include "records/point_metrics.hpp"
#include "records/request_sample.hpp"

namespace reduce {

// `duration_s` is the point's duration in seconds (positive); the rates use
// it unrounded. A statistic over no values, or a non-finite one, is absent.
records::PointMetrics reduce_point(std::span<const records::RequestSample> samples,
                                   std::uint32_t prompt_count, double duration_s);

}  // namespace reduce
