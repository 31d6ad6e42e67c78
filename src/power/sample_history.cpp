/*
 * Reduces a list of samples to power figures, a VRAM peak and a flat list of throttle readings,
 * and places the sampler's next deadline. The functions keep no state between calls. The
 * reductions skip absent readings instead of counting them as zero.
 */
#include "power/sample_history.hpp"

#include <algorithm>
#include <cmath>

#include "jsonval/numeric.hpp"

namespace power {

records::PowerStats power_between(std::span<const Sample> history, Clock::time_point from,
                                  Clock::time_point to) {
  std::vector<double> values;
  for (const Sample& s : history)
    if (s.at >= from && s.at <= to && s.watts && *s.watts > 0.0) values.push_back(*s.watts);
  if (values.empty()) {
    // A point shorter than the period still gets the power last seen.
    auto latest = std::find_if(history.rbegin(), history.rend(),
                               [](const Sample& s) { return s.watts.has_value(); });
    // Only the newest sample that holds a reading is tried: if it is zero, negative or NaN the
    // result stays empty, even when an older one was positive.
    if (latest == history.rend() || !(*latest->watts > 0.0)) return {};
    values.push_back(*latest->watts);
  }
  double sum = 0.0;
  for (double v : values) sum += v;
  double peak = *std::max_element(values.begin(), values.end());
  return {jsonval::round_to(sum / static_cast<double>(values.size()), 1),
          jsonval::round_to(peak, 1)};
}

std::optional<double> vram_peak_gb(std::span<const Sample> history) {
  std::optional<double> peak;
  for (const Sample& s : history) {
    // A NaN taken as the first peak would stay, since no later comparison against it is true.
    if (!s.vram_gb || std::isnan(*s.vram_gb)) continue;
    if (!peak || *s.vram_gb > *peak) peak = *s.vram_gb;
  }
  if (!peak) return std::nullopt;
  return jsonval::round_to(*peak, 2);
}

std::vector<records::ThrottleReading> throttle_samples(std::span<const Sample> history) {
  std::vector<records::ThrottleReading> readings;
  for (const Sample& s : history)
    readings.insert(readings.end(), s.throttle.begin(), s.throttle.end());
  return readings;
}

Clock::time_point next_tick(Clock::time_point deadline, Clock::time_point now,
                            Clock::duration period) {
  // Returning here also keeps the division below from dividing by zero.
  if (period <= Clock::duration::zero()) return now;
  if (now < deadline) return deadline + period;
  // With deadline 10, period 2 and now 15, 5 / 2 truncates to 2, so the result is 10 + 2 * 3 = 16.
  return deadline + period * ((now - deadline) / period + 1);
}

}  // namespace power
