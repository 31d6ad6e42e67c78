#pragma once
// The plain-text summary printed when the input ends.
#include <string>

#include "report/run_model.hpp"

namespace report {

std::string summary_text(const RunModel& run);

}  // namespace report
