#pragma once
// Number and table formatting shared by the text outputs and the HTML page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// A readable rendering of a measured value: whole numbers without a fraction,
// one decimal from 1000 on, two from 1 on, three significant digits below,
// four significant digits from 1e15 on; "-" when absent or not finite.
std::string format_number(std::optional<double> x);

// Text taken from a record, made safe to print: control characters (a
// terminal's escape sequences among them) are shown escaped.
std::string plain(std::string_view text);

// Columns of text separated by two spaces; every line ends with "\n".
// `align` holds 'l' or 'r' per column; columns beyond it are right-aligned.
std::string render_table(const std::vector<std::string>& header,
                         const std::vector<std::vector<std::string>>& rows,
                         std::string_view align = "l");

// Seconds as "12.3s", or "4m05s" from a minute on.
std::string format_elapsed(double seconds);

}  // namespace report
