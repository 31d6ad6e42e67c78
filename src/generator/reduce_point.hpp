#pragma once
// The metrics of one concurrency point: counts, latency statistics and rates
// over its completed requests, as the JSON object the rest of the run reads
// by key.
#include <boost/json/object.hpp>
#include <cstdint>
#include <span>

#include "generator/request_sample.hpp"

namespace generator {

// `duration_s` is the point's duration in seconds (positive); the rates use
// it unrounded. A statistic over no values is null.
boost::json::object reduce_point(std::span<const RequestSample> samples, std::uint32_t prompt_count,
                                 double duration_s);

}  // namespace generator
