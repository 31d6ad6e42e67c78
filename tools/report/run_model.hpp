#pragma once
// What a run's output lines say, gathered record by record as they arrive.
// Anything that is not one of the three records is skipped with a note, so a
// truncated or interleaved stream still gives as much of the run as it holds.
#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

struct PointRecord {
  std::string phase;              // "ladder", "bisection", "rate" or "repeat"
  std::uint32_t concurrency = 0;  // a rate point's peak in flight
  std::uint32_t num_prompts = 0;
  boost::json::object summary;
  std::optional<double> offered_rps;  // only a rate point has one
};

struct ResultRecord {
  std::string status;
  std::string bench_version;
  boost::json::object columns;
  boost::json::object metrics;
};

struct RunModel {
  std::vector<std::string> phases;  // phase names in the order announced
  std::vector<PointRecord> points;
  std::optional<ResultRecord> result;
  std::size_t lines = 0;    // non-blank lines seen
  std::size_t skipped = 0;  // of those, not a usable record
};

enum class LineKind { Blank, Phase, Point, Result, Skipped };

struct LineOutcome {
  LineKind kind = LineKind::Blank;
  std::string note;  // why a line was skipped; empty otherwise
};

// Folds one output line (without its newline) into the model.
LineOutcome apply_line(RunModel& run, std::string_view line);

// A whole recorded run; skipped lines are counted in the model.
RunModel read_run(std::string_view text);

// The phase last announced, or "" before the first.
std::string_view current_phase(const RunModel& run);

}  // namespace report
