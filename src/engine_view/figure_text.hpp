#pragma once
// Numbers as the engine lines show them.
#include <string>

namespace engine_view {

// Rounded to a whole number, halves away from zero: "24", "1520".
std::string whole(double v);
// One decimal: "23.6", "5.0".
std::string one_decimal(double v);
// A fraction as a whole percentage: 0.968 gives "97 %".
std::string percent(double fraction);
// A fraction as a percentage with one decimal: 0.4316 gives "43.2 %".
std::string percent_one_decimal(double fraction);

}  // namespace engine_view
