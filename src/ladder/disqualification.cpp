/*
 * Gives the reason a probe rules out a load profile, and the bound that ladder points measured so
 * far put on an objective. check_disqualification tests timeout, first token, TTFT and mean ITL in
 * that order and returns the first reason; an empty result means none was found. optimistic_bound
 * picks its source by the objective's primary point, and there an empty result means that no bound
 * can be given yet, which differs from a bound of zero.
 */
#include "ladder/disqualification.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "jsonval/numeric.hpp"
#include "ladder/point.hpp"

namespace ladder {

namespace {

namespace v2 = suite::v2;

std::string fixed_digits(double x, int precision) {
  std::array<char, 512> buf{};
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, precision);
  if (ec != std::errc{}) return "NaN";
  return std::string(buf.data(), end);
}

std::string ttft_reason(std::string_view first, double cap, v2::LoadProfile profile) {
  std::string out = "TTFT ";
  out += first;
  out += " ms exceeds the ";
  out += message_number(cap);
  out += " ms cap for profile ";
  out += v2::to_string(profile);
  return out;
}

const records::LadderPoint* first_c1(std::span<const records::LadderPoint> points) {
  for (const auto& p : points)
    if (p.concurrency == 1) return &p;
  return nullptr;
}

bool has_point_at(std::span<const records::LadderPoint> points, std::uint32_t concurrency) {
  for (const auto& p : points)
    if (p.concurrency == concurrency) return true;
  return false;
}

std::optional<double> max_throughput(std::span<const records::LadderPoint> points) {
  std::optional<double> best;
  for (const auto& p : points) {
    // Points without a throughput are passed over, so the result is absent only when no point has
    // one.
    auto tps = point_throughput(p.metrics);
    if (tps && (!best || *tps > *best)) best = tps;
  }
  return best;
}

std::optional<double> serving_bound(std::span<const records::LadderPoint> points) {
  // Until some point breaks the latency objective, goodput can still grow
  // with concurrency and no bound is given.
  bool broken = false;
  for (const auto& p : points)
    if (slo_holds_at(p.metrics) == false) broken = true;
  if (!broken) return std::nullopt;
  // Once the objective has been broken, having no eligible point gives a bound of 0, not an absent
  // one.
  double best = 0.0;
  for (const auto& p : points) {
    if (!goodput_eligible(p)) continue;
    double rps = p.metrics.request_goodput;
    if (rps > best) best = rps;
  }
  return best;
}

}  // namespace

std::string message_number(double x) {
  std::array<char, 512> buf{};
  // Without a precision, to_chars writes the shortest digits that read back as the same value, so
  // 2000.0 appears as 2000 and 0.5 as 0.5.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  if (ec != std::errc{}) return "NaN";
  return std::string(buf.data(), end);
}

std::optional<std::string> check_disqualification(
    v2::LoadProfile profile, const std::optional<records::ProbeReport>& probe) {
  if (!probe) return std::nullopt;
  const auto caps = v2::disqualification_caps(profile);

  // Tested first, and worded with "> cap" instead of a measured time: with a cap of 2000 the text
  // begins "TTFT > 2000 ms exceeds the 2000 ms cap".
  if (probe->timed_out)
    return ttft_reason("> " + message_number(caps.ttft_ms), caps.ttft_ms, profile);

  if (!probe->ttft_ms) {
    // A missing first-token time alone does not disqualify. If tokens were counted, or vision was
    // unavailable, the check goes on to the ITL.
    if (probe->output_tokens == 0 && !probe->vision_unavailable)
      return "probe stream ended without producing a first token";
  } else if (*probe->ttft_ms > caps.ttft_ms) {
    // The cap is compared with the unrounded time; rounding affects only the message.
    return ttft_reason(message_number(std::round(*probe->ttft_ms)), caps.ttft_ms, profile);
  }

  if (probe->mean_itl_ms && *probe->mean_itl_ms > caps.itl_ms) {
    double itl = *probe->mean_itl_ms;
    // The rate is the inverse of the gap between tokens: 60 ms gives 1000 / 60, shown as 16.7
    // tok/s.
    return "mean ITL " + message_number(std::round(itl)) + " ms exceeds the " +
           message_number(caps.itl_ms) + " ms cap (\u2248 " + fixed_digits(1000.0 / itl, 1) +
           " tok/s)";
  }
  return std::nullopt;
}

std::optional<double> optimistic_bound(v2::Objective objective,
                                       std::span<const records::LadderPoint> points,
                                       std::uint32_t max_parallel) {
  const auto& policy = v2::policy(objective);
  switch (policy.point) {
    case v2::PrimaryPoint::C1: {
      // With several points at concurrency 1, the first in the span is used.
      const records::LadderPoint* c1 = first_c1(points);
      if (c1 == nullptr) return std::nullopt;
      return point_metric(policy.metric, c1->metrics);
    }
    case v2::PrimaryPoint::Goodput:
      return serving_bound(points);
    case v2::PrimaryPoint::Saturation: {
      // The top of the ladder must have been seen before throughput is bounded.
      if (!has_point_at(points, max_parallel)) return std::nullopt;
      auto tps = max_throughput(points);
      if (!policy.per_watt) return tps;
      std::optional<double> min_w;
      for (const auto& p : points) {
        auto w = p.power.avg_w;
        // Readings of zero or below are left out, which also keeps the division below defined.
        if (w && *w > 0.0 && (!min_w || *w < *min_w)) min_w = w;
      }
      if (!tps || !min_w) return std::nullopt;
      // The best throughput and the lowest power may come from different points, so no single
      // point with a power reading above zero exceeds this ratio. With 900 tok/s at 300 W and 500
      // tok/s at 200 W it is 900 / 200 = 4.5, while the points themselves reach 3 and 2.5.
      return *tps / *min_w;
    }
  }
  return std::nullopt;
}

}  // namespace ladder
