/*
 * Formats figures for display, rounding before printing because printf by default settles exact
 * ties towards the even digit: whole(2.5) gives "3", where "%.0f" alone would give "2".
 */
#include "engine_view/figure_text.hpp"

#include <cmath>
#include <cstdio>

namespace engine_view {

std::string whole(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", std::round(v));
  return buf;
}

std::string one_decimal(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.1f", std::round(v * 10) / 10);
  return buf;
}

std::string percent(double fraction) { return whole(fraction * 100) + " %"; }

std::string percent_one_decimal(double fraction) { return one_decimal(fraction * 100) + " %"; }

}  // namespace engine_view
