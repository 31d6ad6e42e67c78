#pragma once
// How a harness run ends in the store, from what it left: its exit, its
// result record and its standard error. Pure.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "sweep/plan/run_end.hpp"

namespace sweep {

// The record `line` holds when its event is `event` ("point", "result").
std::optional<boost::json::object> record_of_event(std::string_view line, std::string_view event);
// The result record, when `line` is one.
inline std::optional<boost::json::object> result_record(std::string_view line) {
  return record_of_event(line, "result");
}

// The run's state, exit status, columns, bench_version and note. `result`
// is its last result record; `wait_status` how the harness ended;
// `figure_lines` what it wrote to its figures file. A harness that failed on
// an internal error leaves the run `interrupted`, not `failed`.
RunEnd harness_verdict(int wait_status, const std::optional<boost::json::object>& result,
                       const std::string& stderr_text,
                       std::span<const std::string> figure_lines = {});

// The text after "[bench] " of the harness-failure line, or "".
std::string harness_failure_line(std::string_view stderr_text);

// The last `max_lines` lines of `text`, at most `max_bytes` of it.
std::string tail_lines(std::string_view text, std::size_t max_lines, std::size_t max_bytes);

}  // namespace sweep
