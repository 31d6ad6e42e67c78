#pragma once
// One "[bench] " line on standard error. The text must already be safe for
// a terminal (untrusted parts escaped); a failed write loses the line only.
#include <string_view>

namespace phases {

void write_diagnostic(std::string_view line);

}  // namespace phases
