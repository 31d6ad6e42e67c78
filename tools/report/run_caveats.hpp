#pragma once
// Why a run's headline should not be trusted alone, from its figures and its
// records. Both leaderboards (of run files and of a sweep store) show them
// beside the run's status.
#include <string>
#include <string_view>
#include <vector>

#include "report/figures.hpp"
#include "report/run_model.hpp"

namespace report {

// "prompts truncated", "requests failed", "engine stopped answering" (a
// later point completed nothing), then, only when the figures say so,
// "client bound", "engine view missing", "token counts disagree". A run
// without figures is judged by its "[bench] " lines instead; `stderr_text`
// is "" when they were not kept.
std::vector<std::string> run_caveats(const RunFigures& figures, std::string_view stderr_text,
                                     const RunModel& run);

}  // namespace report
