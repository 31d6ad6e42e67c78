#pragma once
// The files a Slurm job and the controller share in the results directory:
// the runs that set bars (the controller writes), and each run's verdict
// (the job writes). Every file is written whole, then renamed into place, so
// a reader on another node never sees half of one.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sweep/bars.hpp"
#include "sweep/store.hpp"

namespace sweep {

std::expected<void, std::string> write_then_rename(const std::string& path,
                                                   const std::string& text);
std::expected<std::string, std::string> read_whole(const std::string& path);

std::string incumbents_json(const std::vector<FinishedRun>& runs);
std::vector<FinishedRun> parse_incumbents(const std::string& text);

struct JobVerdict {
  RunEnd end;
  std::optional<Bar> bar;  // the bar the job was given
};
std::string verdict_json(const JobVerdict& v);
std::expected<JobVerdict, std::string> parse_verdict(const std::string& text);

}  // namespace sweep
