#include "report/leaderboard_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "report/text_format.hpp"

namespace report {
namespace {

std::string warnings_text(const LeaderEntry& e) {
  std::string out;
  for (const auto& w : e.env_warnings) out += (out.empty() ? "" : ", ") + w;
  return out;
}

std::string exact(std::optional<double> x) {
  if (!x || !std::isfinite(*x)) return "";
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, *x).ptr);
}

// Quoted when it holds a separator, quote or line break. Text a spreadsheet
// would take for a formula gets a leading apostrophe.
std::string csv_field(std::string text) {
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'))
    text.insert(0, "'");
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string rank_text(const LeaderRow& row) {
  if (!row.rank) return "-";
  return std::to_string(*row.rank) + (row.shares_rank ? "=" : "");
}

std::string status_text(const LeaderEntry& e) {
  if (e.status.empty()) return "no result record";
  return e.reason ? e.status + ": " + *e.reason : e.status;
}

std::string band_text(const LeaderEntry& e) {
  if (!e.cv) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "\u00b1%.2f%%", *e.cv * 100);
  return buf;
}

std::string table_heading(const LeaderTable& t) {
  if (t.bench_version.empty()) return "runs without a result record (not ranked)";
  std::string out = "bench_version " + t.bench_version + ", objective ";
  if (t.objective.empty()) return out + "none (not ranked)";
  out += t.objective;
  if (t.bar_metric.empty()) return out + " (unknown objective, not ranked)";
  return out + ": ranked by " + t.bar_metric + ", " + (t.higher_is_better ? "higher" : "lower") +
         " is better";
}

std::string noise_rule_text() {
  return "runs marked \"=\" share a rank: each is within the combined noise of its group's "
         "first run, |x - first| / |first| <= sqrt(cv_first^2 + cv_x^2) (cv_primary; a missing "
         "one counts as 0)";
}

std::string leaderboard_text(const std::vector<LeaderTable>& tables) {
  std::string out;
  for (const auto& t : tables) {
    if (!out.empty()) out += "\n";
    out += plain(table_heading(t)) + "\n";
    std::vector<std::vector<std::string>> cells;
    std::vector<std::string> warned;
    bool shared = false;
    for (const auto& r : t.rows) {
      const auto& e = r.entry;
      shared = shared || r.shares_rank;
      const auto warnings = warnings_text(e);
      if (!warnings.empty()) warned.push_back(plain(e.name) + ": " + plain(warnings));
      cells.push_back({rank_text(r), plain(e.name), format_number(e.bar), band_text(e),
                       format_number(e.c_slo_max), format_number(e.tokens_per_sec_multi),
                       format_number(e.ttft_p99_ms), format_number(e.avg_power_w),
                       format_number(e.tps_per_watt), plain(status_text(e)),
                       warnings.empty() ? "" : "!"});
    }
    const std::string bar = t.bar_metric.empty() ? "bar" : t.bar_metric;
    out += render_table({"rank", "run", bar, "cv", "c_slo_max", "tok/s multi", "TTFT p99 ms",
                         "power W", "tok/s/W", "status", "env"},
                        cells, "rlrrrrrrrll");
    if (shared) out += "  " + noise_rule_text() + "\n";
    for (const auto& w : warned) out += "  ! environment warnings: " + w + "\n";
  }
  return out;
}

std::string leaderboard_csv(const std::vector<LeaderTable>& tables) {
  std::string out =
      "bench_version,objective,bar_metric,rank,shares_rank,run,bar_value,cv_primary,c_slo_max,"
      "tokens_per_sec_multi,ttft_p99_ms,avg_power_w,tokens_per_watt,status,"
      "disqualified_reason,env_warnings\r\n";
  for (const auto& t : tables)
    for (const auto& r : t.rows) {
      const auto& e = r.entry;
      const std::vector<std::string> fields = {
          csv_field(t.bench_version),
          csv_field(t.objective),
          csv_field(t.bar_metric),
          r.rank ? std::to_string(*r.rank) : "",
          r.shares_rank ? "yes" : "no",
          csv_field(e.name),
          exact(e.bar),
          exact(e.cv),
          exact(e.c_slo_max),
          exact(e.tokens_per_sec_multi),
          exact(e.ttft_p99_ms),
          exact(e.avg_power_w),
          exact(e.tps_per_watt),
          csv_field(e.status),
          csv_field(e.reason.value_or("")),
          csv_field(warnings_text(e)),
      };
      for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
      out += "\r\n";
    }
  return out;
}

}  // namespace report
