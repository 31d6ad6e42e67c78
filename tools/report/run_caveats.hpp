#pragma once
// Why a run's headline should not be trusted alone, from its "[bench] "
// lines and its records. Both leaderboards (of run files and of a sweep
// store) show them beside the run's status.
#include <string>
#include <string_view>
#include <vector>

#include "report/run_model.hpp"

namespace report {

// "prompts truncated", "requests failed", "engine stopped answering" (a
// later point completed nothing). `stderr_text` is "" when it was not kept.
std::vector<std::string> run_caveats(std::string_view stderr_text, const RunModel& run);

}  // namespace report
