/*
 * Turns the JSON metrics of a point into the facts from which its goodput is judged. Both entry
 * points read the same throughput figure and differ only in where the count of good requests comes
 * from.
 */
#include "report/point_goodput.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "jsonval/numeric.hpp"
#include "report/json_members.hpp"

namespace report {
namespace {

// NaN stands for a figure that is not there, since the field is a plain double.
double goodput_or_nan(const boost::json::object& o) {
  return jsonval::num(o, "request_goodput").value_or(std::numeric_limits<double>::quiet_NaN());
}

// The largest whole count not above a recorded number; the summary writes
// counts as floats.
std::optional<std::uint64_t> count_at_most(std::optional<double> x) {
  constexpr double limit = 18446744073709549568.0;  // the largest double below 2^64
  // Written as a negation so that NaN is turned away along with negative numbers.
  if (!x || !(*x >= 0.0)) return std::nullopt;
  // Casting a double of 2^64 or more would be undefined, so such values saturate; below that, 37.9
  // gives 37.
  if (*x >= limit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::floor(*x));
}

}  // namespace

ladder::GoodputFacts entry_goodput_facts(std::uint32_t concurrency, std::uint32_t num_prompts,
                                         const boost::json::object& metrics) {
  return {.concurrency = concurrency,
          .num_prompts = num_prompts,
          .good = u64_member(metrics, "good"),
          .request_goodput = goodput_or_nan(metrics)};
}

ladder::GoodputFacts summary_goodput_facts(std::uint32_t concurrency, std::uint32_t num_prompts,
                                           const boost::json::object& summary) {
  return {.concurrency = concurrency,
          .num_prompts = num_prompts,
          .good = count_at_most(jsonval::num(summary, "completed")),
          .request_goodput = goodput_or_nan(summary)};
}

}  // namespace report
