#include "report/summary_text.hpp"

#include "report/columns.hpp"
#include "report/point_rows.hpp"
#include "report/run_facts.hpp"
#include "report/text_format.hpp"

namespace report {
namespace {

std::string slo_text(std::optional<bool> holds) {
  if (!holds) return "-";
  return *holds ? "yes" : "no";
}

std::string points_table(const std::vector<PointRow>& rows) {
  std::vector<std::vector<std::string>> cells;
  std::size_t index = 0;
  for (const auto& r : rows) {
    cells.push_back(
        {std::to_string(++index), plain(r.phase) + (r.failed ? " (failed)" : ""),
         std::to_string(r.concurrency), std::to_string(r.num_prompts), format_number(r.completed),
         format_number(r.output_throughput), format_number(r.ttft_p50_ms),
         format_number(r.ttft_p99_ms), format_number(r.tpot_p50_ms), format_number(r.tpot_p99_ms),
         format_number(r.goodput_rps), format_number(r.avg_power_w), slo_text(r.slo_holds)});
  }
  return render_table(
      {"#", "phase", "conc", "prompts", "completed", "out tok/s", "TTFT p50 ms", "TTFT p99 ms",
       "TPOT p50 ms", "TPOT p99 ms", "goodput req/s", "avg power W", "SLO"},
      cells, "rl");
}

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
    indent(out, points_table(rows));
  if (!run.result && !rows.empty())
    out += "  (latency percentiles beyond the point summaries arrive with the result record)\n";

  out += "\nRun\n";
  for (const auto& [name, value] : fact_items(run))
    out += "  " + name + std::string(name.size() < 14 ? 14 - name.size() : 1, ' ') + plain(value) +
           "\n";

  if (run.result) {
    out += "\nColumns\n";
    std::vector<std::vector<std::string>> cells;
    for (const auto& c : result_columns)
      cells.push_back({std::string(c.key), plain(column_text(run.result->columns, c.key)),
                       std::string(c.unit)});
    std::string table = render_table({"column", "value", "unit"}, cells, "lrl");
    indent(out, table);
  }
  return out;
}

}  // namespace report
