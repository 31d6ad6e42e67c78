#pragma once
// The instants at which an open-loop point sends its requests. Pure: the
// same arrival, shape, rate and point index give the same schedule on every
// run, so two runs of one job offer the engine the same load.
#include <cstdint>
#include <vector>

#include "suite/v2/arrival.hpp"

namespace rate {

// The seed of point `point_index`'s gaps, mixed from the suite seed and
// everything the gaps depend on.
std::uint32_t schedule_seed(suite::v2::Arrival arrival, double burstiness, double rate,
                            std::uint32_t point_index);

// `count` offsets in seconds from the point's start, the first at 0, each
// later one a gap after the one before: exponential gaps of mean 1/rate for
// Poisson, gamma gaps of shape `burstiness` and the same mean for Gamma,
// gaps of exactly 1/rate for Constant. `rate` is above 0.
std::vector<double> schedule_offsets(suite::v2::Arrival arrival, double burstiness, double rate,
                                     std::uint32_t point_index, std::uint32_t count);

}  // namespace rate
