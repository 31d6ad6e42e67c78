#pragma once
// The one writer of standard error's lines. Each line goes out in one write,
// so lines from different threads never interleave. The text must already
// be safe for a terminal (untrusted parts escaped) and hold no newline; a
// failed write loses the line only.
#include <string_view>

namespace protocol {

void write_diagnostic(std::string_view line);

}  // namespace protocol
