/*
 * Turns measured values, durations and rows of cells into plain text. Each function works only on
 * its arguments and keeps no state. Tables are built in two passes, since a column's width is
 * known only after the header and every row have been measured.
 */
#include "report/text_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "jsonval/json_text.hpp"

namespace report {

std::string format_number(std::optional<double> x) {
  if (!x || !std::isfinite(*x)) return "-";
  const double v = *x;
  const double a = std::fabs(v);
  char buf[64];
  // The order of the tests picks the format: the whole-number test comes before the smaller
  // ranges, so 1500 gives "1500" while 1234.56 gives "1234.6" and 0.012345 gives "0.0123".
  if (a >= 1e15)
    std::snprintf(buf, sizeof buf, "%.4g", v);
  else if (v == std::trunc(v))
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (a >= 1000)
    std::snprintf(buf, sizeof buf, "%.1f", v);
  else if (a >= 1)
    std::snprintf(buf, sizeof buf, "%.2f", v);
  else
    std::snprintf(buf, sizeof buf, "%.3g", v);
  std::string out = buf;
  // Negative zero passes the whole-number test and prints as "-0"; the sign is dropped.
  if (out == "-0") out = "0";
  return out;
}

std::string plain(std::string_view text) { return jsonval::escape_controls(text); }

std::string render_table(const std::vector<std::string>& header,
                         const std::vector<std::vector<std::string>>& rows,
                         std::string_view align) {
  // Width in characters: UTF-8 continuation bytes take no column.
  const auto columns = [](const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
      // In "é" (0xC3 0xA9) the second byte masks to 0x80 and is skipped, so the width is 1.
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
  };
  std::vector<std::size_t> width(header.size(), 0);
  auto measure = [&](const std::vector<std::string>& cells) {
    // The header fixes the number of columns: surplus cells of a longer row are neither measured
    // nor printed, and a shorter row is filled with empty cells in emit.
    for (std::size_t i = 0; i < cells.size() && i < width.size(); ++i)
      width[i] = std::max(width[i], columns(cells[i]));
  };
  measure(header);
  for (const auto& r : rows) measure(r);

  std::string out;
  auto emit = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < width.size(); ++i) {
      const std::string cell = i < cells.size() ? cells[i] : "";
      const std::string pad(width[i] - std::min(width[i], columns(cell)), ' ');
      if (i > 0) line += "  ";
      line += i < align.size() && align[i] == 'l' ? cell + pad : pad + cell;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  };
  emit(header);
  for (const auto& r : rows) emit(r);
  return out;
}

std::string format_elapsed(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  char buf[32];
  if (seconds < 60) {
    std::snprintf(buf, sizeof buf, "%.1fs", seconds);
  } else {
    // The fraction is cut, not rounded: 245.9 becomes 245, which is 4 * 60 + 5 and prints as
    // "4m05s".
    const auto whole = static_cast<long long>(seconds);
    std::snprintf(buf, sizeof buf, "%lldm%02llds", whole / 60, whole % 60);
  }
  return buf;
}

}  // namespace report
