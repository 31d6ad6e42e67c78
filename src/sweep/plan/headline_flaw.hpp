#pragma once
// Whether a finished run's headline may be ranked beside clean runs. A run
// can end `ok` with figures taken while its engine died: the point where the
// engine stopped answering still has the throughput of the requests that
// finished before, often the best of the run. Ranked by it, such a run wins a
// leaderboard and, as a sweep's incumbent, prunes every good recipe after
// it. The report and the sweep both ask this one rule. Pure.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace sweep {

// The harness's word that the run's headline point is the one where the
// engine stopped answering, and how many of its requests failed.
struct HeadlineStop {
  double concurrency = 0;
  double failed = 0;
  double sent = 0;
  friend bool operator==(const HeadlineStop&, const HeadlineStop&) = default;
};

// That word among a run's figure lines (its "headline_from_stopped_engine"
// caveat); for a run that kept no figures (one from before they were
// written), in its standard error's "[bench] the engine stopped answering
// during the point at c=..." line. `stderr_text` is "" when it was not kept.
std::optional<HeadlineStop> headline_stop(std::span<const std::string> figure_lines,
                                          std::string_view stderr_text);

// The same from one "headline_from_stopped_engine" caveat, already read.
std::optional<HeadlineStop> headline_stop_of(const boost::json::object& caveat);

// Why the run's headline is not a steady-state measurement, or nothing for a
// clean run. `metrics` is the result record's metrics. A run is flawed when
//   - the harness said the engine stopped answering during the headline
//     point (`stop`), or
//   - the headline point (the first of the highest output throughput), or
//     for an objective ranked at concurrency 1 that point, completed fewer
//     of its prompts than the suite's good fraction (0.99): more than 1 %
//     of its requests failed.
// The serving objective's goodput point needs no look: goodput counts only a
// point whose good requests already reach that share.
std::optional<std::string> headline_flaw(const boost::json::object& metrics,
                                         const std::optional<HeadlineStop>& stop);

}  // namespace sweep
