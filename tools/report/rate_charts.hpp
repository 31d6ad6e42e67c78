#pragma once
// The charts of a rate run's page, each against the offered rate: p99 TTFT
// and p99 TPOT with their objectives, and the achieved rate beside the
// offered one. The highest rate meeting the objective is marked on each;
// the rate where the achieved one stops following the offer on the last.
#include <optional>
#include <string>
#include <vector>

#include "report/rate_rows.hpp"

namespace report {

struct RateMarks {
  std::optional<double> max_rate_slo_rps;  // 0: no rate met the objective
  std::optional<double> saturation_rps;    // absent: the achieved rate always followed
};

// The marks from a result's columns; none while the result is not in.
RateMarks rate_marks(const RunModel& run);

// The figures, ready for the page.
std::string rate_charts(const std::vector<RateRow>& rows, const RateMarks& marks);

}  // namespace report
