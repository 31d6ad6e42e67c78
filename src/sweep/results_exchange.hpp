#pragma once
// The files a Slurm job and the controller share in the results directory:
// the runs that set bars (the controller writes), and each run's verdict
// (the job writes). Every file is written whole, then renamed into place, so
// a reader on another node never sees half of one.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "sweep/bars.hpp"
#include "sweep/store.hpp"

namespace sweep {

// What the controller reads of each file a job leaves: a node writes what it
// likes there, and a file larger than its bound is refused, not read.
constexpr std::size_t verdict_max_bytes = std::size_t{16} << 20;
constexpr std::size_t records_max_bytes = std::size_t{256} << 20;
constexpr std::size_t incumbents_max_bytes = std::size_t{16} << 20;
constexpr std::size_t job_log_tail_bytes = 65536;

std::expected<void, std::string> write_then_rename(const std::string& path,
                                                   const std::string& text);
// The file at `path`, refused when larger than `max_bytes`, when it is a
// symbolic link or anything but a regular file.
std::expected<std::string, std::string> read_whole(const std::string& path, std::size_t max_bytes);
// The last `max_bytes` of the regular file at `path`, refused as read_whole does.
std::expected<std::string, std::string> read_tail(const std::string& path, std::size_t max_bytes);
// At most `max_bytes` of the regular file at `path` from byte `from` on (a
// file that grows is read in turns), refused as read_whole does.
std::expected<std::string, std::string> read_range(const std::string& path, std::size_t from,
                                                   std::size_t max_bytes);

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
