#pragma once
// Judgements on the points of an open-loop run. Pure.
#include <optional>
#include <span>
#include <vector>

#include "records/rate_point.hpp"

namespace rate {

// A point whose p99 send lag passes this was paced by the harness.
inline constexpr double client_bound_lag_ms = 1.0;
// The achieved rate follows the offer while it is at least this share of it.
inline constexpr double follow_share = 0.95;
// At most this share of a point's requests may fail for the objective to hold.
inline constexpr double max_failed_share = 0.01;

// The pace through the middle of a point: the middle `sustained_share` of
// its instants over the time they span. Of its first tokens, this is the
// sustained rate: an engine that keeps up takes requests in at the
// schedule's pace, and one that falls behind queues them and takes them at
// its own. (First tokens rather than ends: how long each answer runs says
// nothing of whether the engine keeps up, and spreads the ends far more.)
// Of the schedule's instants, it is the pace the engine was offered over the
// same share, which a random schedule of a few hundred requests misses its
// nominal rate by several per cent. Absent with fewer than
// sustained_min_instants instants or no time between them.
inline constexpr double sustained_share = 0.8;
inline constexpr std::size_t sustained_min_instants = 5;
std::optional<double> middle_pace(std::vector<double> instants_s);

// The sustained rate is at least follow_share of the schedule's pace (the
// offered rate when either is unknown, with the achieved rate). The achieved
// rate alone would not do: it counts the last answers' latency, so over a
// 60 s point a healthy engine with 5 s answers achieves only 92 % of the offer.
// Failed requests have no first token, so they count against the pace.
bool follows_offer(const records::RatePoint& p);

// The suite's latency objective on the point's p99s, at most 1 % failed, and
// the achieved rate following the offer. Absent without both p99 figures.
std::optional<bool> slo_holds(const records::RatePoint& p);

// The highest offered rate among the rate points whose objective holds; 0
// when every verdict fails, absent when no point allows a verdict.
std::optional<double> max_rate_slo_rps(std::span<const records::RatePoint> points);

// The offered rate past which the achieved rate stops following the offer:
// the highest following rate below the lowest one that does not follow.
// Absent while every rate follows, or when none below the first miss does.
std::optional<double> saturation_rps(std::span<const records::RatePoint> points);

}  // namespace rate
