#pragma once
// The program's version, set once in the build (the project's VERSION).
#include <string_view>

namespace run_driver {

inline constexpr std::string_view binary_version = MORVANE_VERSION;

}  // namespace run_driver
