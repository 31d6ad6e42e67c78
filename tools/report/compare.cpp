/*
 * Compares the result columns of two runs and prints them as a table under a short header. The
 * noise threshold is settled first, from both runs, because the verdict on a column depends on it;
 * each row then gets its numbers and its verdict in one step. The text layer formats that result
 * but goes back to the records for the A and B cells, so strings and nulls show there too.
 */
#include "report/compare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/columns.hpp"
#include "report/rate_run.hpp"
#include "report/text_format.hpp"

namespace report {
namespace {

// With one value missing the other is returned, and with both missing the result is absent, so a
// cv_primary in one run is enough to set a threshold.
std::optional<double> larger(std::optional<double> x, std::optional<double> y) {
  if (x && y) return std::max(*x, *y);
  return x ? x : y;
}

ColumnDiff diff_column(const boost::json::object& a, const boost::json::object& b,
                       std::string_view key, std::optional<double> noise) {
  ColumnDiff d;
  d.key = std::string(key);
  d.a = column_number(a, key);
  d.b = column_number(b, key);
  // Without two numbers there is nothing to subtract. A number on one side gives OneSided even
  // when the other holds a string; with no number at all the displayed texts decide.
  if (!d.a || !d.b) {
    if (d.a || d.b)
      d.kind = DiffKind::OneSided;
    else
      d.kind = column_text(a, key) == column_text(b, key) ? DiffKind::Same : DiffKind::Differs;
    return d;
  }
  d.abs_diff = *d.b - *d.a;
  // Dividing by |A| keeps the sign of B - A when A is negative: from -10 to -8 is +0.2. With A at
  // 0 there is no ratio, so a nonzero change is never called noise.
  if (*d.a != 0) d.rel_diff = *d.abs_diff / std::fabs(*d.a);
  // The noise test is strict: with A 100 and noise 0.05, a B of 103 gives 0.03 and is within
  // noise, while 105 gives 0.05 and differs.
  if (*d.abs_diff == 0)
    d.kind = DiffKind::Same;
  else if (noise && d.rel_diff && std::fabs(*d.rel_diff) < *noise)
    d.kind = DiffKind::WithinNoise;
  else
    d.kind = DiffKind::Differs;
  return d;
}

std::string percent(std::optional<double> rel) {
  if (!rel || !std::isfinite(*rel)) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.2f%%", *rel * 100);
  return buf;
}

std::string signed_number(std::optional<double> x) {
  if (!x) return "-";
  const auto text = format_number(x);
  return *x > 0 ? "+" + text : text;
}

std::string kind_text(DiffKind k) {
  switch (k) {
    case DiffKind::Same:
      return "same";
    case DiffKind::WithinNoise:
      return "within noise";
    case DiffKind::Differs:
      return "differs";
    case DiffKind::OneSided:
      return "one side only";
  }
  return {};
}

}  // namespace

Comparison compare_columns(const boost::json::object& a, const boost::json::object& b) {
  Comparison c;
  const auto spread = [](const boost::json::object& cols) {
    auto cv = column_number(cols, "cv_primary");
    if (cv) cv = std::fabs(*cv);
    return cv;
  };
  c.noise = larger(spread(a), spread(b));
  for (const auto& col : result_columns) c.columns.push_back(diff_column(a, b, col.key, c.noise));
  // Rate runs' own columns, when either run has them.
  for (const auto& col : rate_columns)
    if ((a.contains(col.key) || b.contains(col.key)) &&
        std::none_of(result_columns.begin(), result_columns.end(),
                     [&](const records::ResultColumn& r) { return r.key == col.key; }))
      c.columns.push_back(diff_column(a, b, col.key, c.noise));
  return c;
}

std::string comparison_text(const ResultRecord& a, std::string_view name_a, const ResultRecord& b,
                            std::string_view name_b) {
  const auto cmp = compare_columns(a.columns, b.columns);
  std::string out;
  out +=
      "A  " + plain(name_a) + "  " + plain(a.bench_version) + "  status " + plain(a.status) + "\n";
  out +=
      "B  " + plain(name_b) + "  " + plain(b.bench_version) + "  status " + plain(b.status) + "\n";
  if (a.bench_version != b.bench_version)
    out += "note: the runs name different workloads (bench_version differs)\n";
  // percent puts a sign in front, so 0.05 reads "+5.00%"; the threshold is a magnitude, and
  // dropping the first character leaves "5.00%".
  if (cmp.noise)
    out += "noise: differences below " + percent(cmp.noise).substr(1) +
           " (the larger cv_primary) are within noise\n";
  else
    out += "noise: neither run has a cv_primary, so no difference is called noise\n";
  out += "\n";

  std::vector<std::vector<std::string>> cells;
  for (const auto& d : cmp.columns) {
    cells.push_back({d.key, plain(column_text(a.columns, d.key)),
                     plain(column_text(b.columns, d.key)), signed_number(d.abs_diff),
                     percent(d.rel_diff), kind_text(d.kind)});
  }
  out += render_table({"column", "A", "B", "B-A", "%", ""}, cells, "lrrrrl");
  return out;
}

}  // namespace report
