#pragma once
// What a run's sample history says about a stretch of time. Pure functions
// over a copy of the history, in the order the samples were taken.
#include <optional>
#include <span>
#include <vector>

#include "power/sample.hpp"
#include "records/power_stats.hpp"

namespace power {

// Mean and peak of the positive power readings taken in [from, to], both ends
// included, rounded to 1 decimal. A window without one falls back to the
// latest power reading of the whole history, if that one is positive.
records::PowerStats power_between(std::span<const Sample> history, Clock::time_point from,
                                  Clock::time_point to);

// Greatest VRAM reading of the whole history, rounded to 2 decimals.
std::optional<double> vram_peak_gb(std::span<const Sample> history);

// Every reading, in sample order and within a sample in GPU order.
std::vector<records::ThrottleReading> throttle_samples(std::span<const Sample> history);

// The deadline after a tick that was due at `deadline` and fired at `now`:
// the next point of the grid deadline + k * period that lies after `now`, so
// an overrun costs the missed ticks instead of firing them in a burst.
Clock::time_point next_tick(Clock::time_point deadline, Clock::time_point now,
                            Clock::duration period);

}  // namespace power
