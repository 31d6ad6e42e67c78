#pragma once
// The run-level facts a report shows beside the points, read from the result
// record (or marked missing while the run has not written one).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/run_model.hpp"

namespace report {

struct RunFacts {
  bool finished = false;  // a result record is in
  std::string status;     // "ok", "disqualified", "dominated"; "" without result
  std::string bench_version;
  std::string objective;  // "" when null or unknown
  std::string profile;
  std::optional<std::string> truncated;  // "plateau", "engine_failed", "dominated"
  std::optional<std::string> disqualified_reason;
  std::vector<std::string> env_warnings;
  std::string c_slo_max;         // as column_text shows it
  bool rate = false;             // an open-loop run at offered rates
  std::string max_rate_slo_rps;  // as column_text shows it; rate runs only
  std::string saturation_rps;    // as column_text shows it; rate runs only
  std::string cv_primary;        // as column_text shows it
  // The objective's headline column and its value; the efficiency figure is
  // not a column and is worked out from peak throughput and its power.
  std::string primary_key;
  std::string primary_value;
};

RunFacts run_facts(const RunModel& run);

// One line naming how the run ended: "ok", "disqualified: <reason>", ...
std::string verdict_text(const RunFacts& facts);

// The facts as labelled lines, in the order the reports show them.
std::vector<std::pair<std::string, std::string>> fact_items(const RunModel& run);

}  // namespace report
