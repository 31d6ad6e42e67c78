/*
 * Assembles the plain-text summary from up to three sections: the points, the run's facts and,
 * once there is a result record, its columns. rate_run picks which of the two point sections is
 * written, and the helpers append to one shared string in reading order.
 */
#include "report/summary_text.hpp"

#include <algorithm>

#include "report/columns.hpp"
#include "report/point_rows.hpp"
#include "report/points_table.hpp"
#include "report/rate_rows.hpp"
#include "report/rate_run.hpp"
#include "report/rate_table.hpp"
#include "report/run_facts.hpp"
#include "report/text_format.hpp"

namespace report {
namespace {

// A newline stays with its line, and the loop stops once start reaches the end, so a block that
// ends in a newline gets no stray indent after it.
void indent(std::string& out, const std::string& block) {
  std::size_t start = 0;
  while (start < block.size()) {
    const auto nl = block.find('\n', start);
    out += "  " + block.substr(start, nl - start + 1);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

void ladder_points(std::string& out, const RunModel& run) {
  const auto rows = point_rows(run);
  out += "Points (" + std::to_string(rows.size()) + ")\n";
  if (rows.empty())
    out += "  none measured\n";
  else
    indent(out, text_table(points_table(rows)));
  if (const auto note = goodput_note(rows)) out += "  (" + *note + ")\n";
  if (!run.result && !rows.empty())
    out += "  (latency percentiles beyond the point summaries arrive with the result record)\n";
}

void rate_points(std::string& out, const RunModel& run) {
  const auto rows = rate_rows(run);
  out += "Rate points (" + std::to_string(rows.size()) + ")\n";
  if (rows.empty())
    out += "  none measured\n";
  else
    indent(out, text_table(rate_table(rows)));
  if (const auto note = client_bound_note(rows)) out += "  (" + *note + ")\n";
}

}  // namespace

std::string summary_text(const RunModel& run) {
  std::string out;
  if (rate_run(run))
    rate_points(out, run);
  else
    ladder_points(out, run);

  out += "\nRun\n";
  const auto items = fact_items(run);
  std::size_t width = 14;  // the labels' column, wider only for a longer label
  // The extra 1 keeps a space after the longest label. max_rate_slo_rps has 16 characters, so the
  // values of a rate run start 17 columns after the indent. As width is never below a label's
  // size, the subtraction in the padding cannot wrap.
  for (const auto& item : items) width = std::max(width, item.first.size() + 1);
  for (const auto& [name, value] : items)
    out += "  " + name + std::string(width - name.size(), ' ') + plain(value) + "\n";

  if (run.result) {
    out += "\nColumns\n";
    indent(out, text_table(columns_table(run.result->columns)));
  }
  return out;
}

}  // namespace report
