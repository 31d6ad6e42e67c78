/*
 * Builds the parts the report's pages share: the opening with its inline styles and the frame
 * around a chart. The style sheet is assembled once from two fixed pieces with a rule between them
 * that takes its colour from the palette. A page opened here is left inside its body, so the
 * caller appends the content and then page_close.
 */
#include "report/html_document.hpp"

#include "report/html_escape.hpp"

namespace report {
namespace {

// The rules before and after the one that colours a failed point's row like
// the objective it missed.
constexpr std::string_view sheet_head = R"(
body{font-family:system-ui,-apple-system,"Segoe UI",Helvetica,Arial,sans-serif;margin:24px;color:#1d2330;background:#fff}
h1{font-size:20px;margin:0 0 4px}h2{font-size:16px;margin:28px 0 8px}
.sub{color:#5b6475;margin:0 0 16px}
.charts{display:flex;flex-wrap:wrap;gap:16px}
figure{margin:0;border:1px solid #dde1e8;border-radius:6px;padding:8px;background:#fff}
svg.chart{display:block;font-size:11px}
svg .chart-title{font-size:14px;font-weight:600;fill:#1d2330}
svg .plot{fill:#fafbfc;stroke:#c9ced8}
svg .grid{stroke:#e4e7ec;stroke-width:1}
svg .tick,svg .axis-label,svg .legend{fill:#4a5262}
svg .series{stroke-width:2}
svg .ref{stroke-width:1.5;stroke-dasharray:6 4}
svg .ref-label{font-size:11px}
svg .no-data,svg .na{fill:#8a93a3}
table{border-collapse:collapse;font-size:13px}
th,td{border:1px solid #dde1e8;padding:4px 8px;text-align:right;white-space:nowrap}
th{background:#f2f4f7}td.l,th.l{text-align:left}
)";
// The unranked rule comes after the failed one and is equally specific, so a row with both classes
// takes the unranked grey. The td.l rule is more specific than the shared th,td rule, which lets
// long text cells wrap despite its nowrap.
constexpr std::string_view sheet_tail = R"(
td.l{white-space:normal;overflow-wrap:anywhere;max-width:36em}
tr.unranked td{color:#5b6475}
figcaption{font-size:12px;color:#5b6475;max-width:560px;margin-top:4px}
.note{font-size:13px;color:#5b6475;margin:6px 0}
dl{display:grid;grid-template-columns:max-content auto;gap:4px 16px;font-size:14px}
dt{color:#5b6475}dd{margin:0}
pre.diagnostics{font-size:12px;background:#f6f7f9;border:1px solid #dde1e8;padding:8px;overflow-x:auto}
)";

// The static is built on the first call and lives until the program ends, so the returned
// reference stays valid.
const std::string& style_sheet() {
  static const std::string sheet = std::string(sheet_head) +
                                   "tr.failed td{color:" + std::string(palette::slo_red) + "}" +
                                   std::string(sheet_tail);
  return sheet;
}

}  // namespace

std::string page_open(std::string_view title, std::string_view extra_rules) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  out += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  out += "<title>" + html_escape(title) + "</title>";
  out += "<style>" + style_sheet() + std::string(extra_rules) + "</style></head><body>\n";
  return out;
}

// The svg goes in as markup, unescaped, so any text inside it must be escaped by whoever draws it.
std::string figure(std::string_view svg, std::string_view caption) {
  return "<figure>" + std::string(svg) + "<figcaption>" + html_escape(caption) +
         "</figcaption></figure>\n";
}

}  // namespace report
