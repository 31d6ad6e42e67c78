#pragma once
// One self-contained HTML page for a run: inline CSS and SVG, nothing loaded
// from elsewhere, every text from the records escaped.
#include <string>
#include <string_view>

#include "report/run_model.hpp"

namespace report {

// `source` names the input (a file name or "standard input") in the heading.
// `diagnostics` is a ready HTML section (diagnostics_html) placed after the points.
std::string html_page(const RunModel& run, std::string_view source,
                      std::string_view diagnostics = {});

}  // namespace report
