#pragma once
// Whether a finished run's headline may be ranked beside clean runs. A run
// can end `ok` with figures taken while its engine died: the point where the
// engine stopped answering still has the throughput of the requests that
// finished before, often the best of the run. Ranked by it, such a run wins a
// leaderboard and, as a sweep's incumbent, prunes every good recipe after
// it. The report and the sweep both ask this one rule. Pure.
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace sweep {

// Why the run's headline is not a steady-state measurement, or nothing for a
// clean run. `metrics` is the result record's metrics, `stderr_text` the
// run's standard error ("" when it was not kept). A run is flawed when
//   - the harness said the engine stopped answering during the headline
//     point (its "[bench] the engine stopped answering during the point at
//     c=..." line), or
//   - the headline point (the first of the highest output throughput), or
//     for an objective ranked at concurrency 1 that point, completed fewer
//     of its prompts than the suite's good fraction (0.99): more than 1 %
//     of its requests failed.
// The serving objective's goodput point needs no look: goodput counts only a
// point whose good requests already reach that share.
std::optional<std::string> headline_flaw(const boost::json::object& metrics,
                                         std::string_view stderr_text);

}  // namespace sweep
