#pragma once
// What every page of the report shares: its opening with the inline style
// sheet, its end, and the colours its charts draw in.
#include <string>
#include <string_view>

namespace report {

// The page up to and including <body>; `title` is escaped, `extra_rules`
// (trusted CSS) follow the shared style sheet.
std::string page_open(std::string_view title, std::string_view extra_rules = {});

inline constexpr std::string_view page_close = "</body></html>\n";

// A chart with the caption saying what its marks are; the caption is escaped.
std::string figure(std::string_view svg, std::string_view caption);

// Chart colours. The SLO red is also the colour of a failed point's row.
namespace palette {
inline constexpr std::string_view blue = "#1f77b4";
inline constexpr std::string_view red = "#d62728";
inline constexpr std::string_view purple = "#9467bd";
inline constexpr std::string_view green = "#2ca02c";
inline constexpr std::string_view orange = "#ff7f0e";
inline constexpr std::string_view slo_red = "#b42318";
inline constexpr std::string_view gray = "#7f7f7f";
inline constexpr std::string_view teal = "#0e7c86";
}  // namespace palette

}  // namespace report
