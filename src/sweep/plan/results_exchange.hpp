#pragma once
// What a Slurm job and the controller tell each other through the results
// directory, as text: the runs that set bars (the controller writes), and each
// run's verdict (the job writes). Pure: exchange_files reads and writes them.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "sweep/plan/bars.hpp"
#include "sweep/plan/run_end.hpp"

namespace sweep {

std::string incumbents_json(const std::vector<FinishedRun>& runs);
std::vector<FinishedRun> parse_incumbents(const std::string& text);

struct JobVerdict {
  RunEnd end;
  std::optional<Bar> bar;  // the bar the job was given
};
std::string verdict_json(const JobVerdict& v);
// Refuses a verdict whose state is not one a run ends in.
std::expected<JobVerdict, std::string> parse_verdict(const std::string& text);

// How the run ends in the store: the verdict's state and note, its columns and
// version read from `result`, the last result record of the run's own records
// (never from the verdict). A verdict that claims a result status without a
// result record is `failed`, so it cannot set a bar.
RunEnd settle_verdict(RunEnd claimed, const std::optional<boost::json::object>& result);

}  // namespace sweep
