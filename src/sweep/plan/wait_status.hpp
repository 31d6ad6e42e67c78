#pragma once
// A child's wait status in words, for notes and verdict lines.
#include <string>

namespace sweep {

// "exited with status 3" or "was killed by signal 9".
std::string describe_wait_status(int status);

}  // namespace sweep
