#pragma once
// One measured point of an open-loop run: requests offered at a rate, each
// timed from its scheduled instant.
#include <cstdint>
#include <optional>

#include "records/ladder_records.hpp"

namespace records {

// How late the requests went out: actual write minus scheduled instant.
struct SendLag {
  double p50_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
  friend bool operator==(const SendLag&, const SendLag&) = default;
};

enum class RatePhase : std::uint8_t { Rate, Repeat };

struct RatePoint {
  // Its metrics and power; `concurrency` holds the peak of requests in flight.
  LadderPoint point{};
  double offered_rps = 0;
  // Completed requests over the time from the first scheduled instant to the
  // last answer.
  double achieved_rps = 0;
  // The pace of answers, and of the schedule, through the middle of the
  // point (rate::middle_pace); absent when too few to tell.
  std::optional<double> sustained_rps;
  std::optional<double> schedule_rps;
  SendLag send_lag{};
  std::uint32_t waited = 0;  // requests whose turn came while the in-flight cap was full
  // The client, not the engine, set the pace: its p99 send lag passed the bound.
  bool client_bound = false;
  double client_cpu_percent = 0;  // the harness's CPU time over the point's wall time
  RatePhase phase = RatePhase::Rate;
  // Which schedule the point sent: repeats send their rate point's again.
  std::uint32_t schedule_index = 0;
};

}  // namespace records
