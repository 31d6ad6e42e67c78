#include "report/summary_text.hpp"

#include "report/columns.hpp"
#include "report/point_rows.hpp"
#include "report/points_table.hpp"
#include "report/run_facts.hpp"
#include "report/text_format.hpp"

namespace report {
namespace {

void indent(std::string& out, const std::string& block) {
  std::size_t start = 0;
  while (start < block.size()) {
    const auto nl = block.find('\n', start);
    out += "  " + block.substr(start, nl - start + 1);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

}  // namespace

std::string summary_text(const RunModel& run) {
  const auto rows = point_rows(run);
  std::string out;

  out += "Points (" + std::to_string(rows.size()) + ")\n";
  if (rows.empty())
    out += "  none measured\n";
  else
    indent(out, text_table(points_table(rows)));
  if (const auto note = goodput_note(rows)) out += "  (" + *note + ")\n";
  if (!run.result && !rows.empty())
    out += "  (latency percentiles beyond the point summaries arrive with the result record)\n";

  out += "\nRun\n";
  for (const auto& [name, value] : fact_items(run))
    out += "  " + name + std::string(name.size() < 14 ? 14 - name.size() : 1, ' ') + plain(value) +
           "\n";

  if (run.result) {
    out += "\nColumns\n";
    indent(out, text_table(columns_table(run.result->columns)));
  }
  return out;
}

}  // namespace report
