/*
 * Draws the figures of a run measured at offered request rates: one line chart per entry of a
 * fixed table, then a bar chart of power. Each chart is built from the rows and the run's two
 * marks, and its caption is worked out from the same data, so the conditions in chart_svg and
 * chart_caption must be changed together. A caption would otherwise speak of a line or ring that
 * is not drawn.
 */
#include "report/rate_charts.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "report/columns.hpp"
#include "report/html_document.hpp"
#include "report/svg_chart.hpp"
#include "report/text_format.hpp"
#include "suite/v2/suite.hpp"

namespace report {
namespace {

// What sets one chart apart from the others. The drawing and caption code asks only for these
// fields, so another latency chart needs no more than another entry.
struct RateChart {
  std::string_view title;
  std::string_view y_label;
  std::string_view series;
  std::optional<double> RateRow::*value;
  std::string_view color;
  std::string_view meaning;    // what one point's value is, for the caption
  std::string_view objective;  // "TTFT", "TPOT" or "" for none
  double objective_ms = 0;
  // Also keeps the y axis linear.
  bool follows_offer = false;  // draws the offered rate and marks saturation
};

// The objectives come from the suite's own constants, so the dashed lines move with them.
constexpr std::array<RateChart, 3> charts = {{
    {"p99 TTFT vs offered rate", "ms", "p99 TTFT", &RateRow::ttft_p99_ms, palette::red,
     "the 99th percentile of its times to first token, counted from each request's scheduled "
     "instant",
     "TTFT", suite::v2::slo.ttft_ms},
    {"p99 TPOT vs offered rate", "ms", "p99 TPOT", &RateRow::tpot_p99_ms, palette::purple,
     "the 99th percentile of its times per output token", "TPOT", suite::v2::slo.tpot_ms},
    {"Achieved vs offered rate", "requests/s", "achieved", &RateRow::achieved_rps, palette::blue,
     "the requests it completed per second, from its first scheduled instant to its last answer",
     "", 0, true},
}};

// A point needs both coordinates; a row lacking either is left off that chart but can still appear
// on another.
bool drawn(const RateRow& r, std::optional<double> RateRow::*value) {
  return r.offered_rps && (r.*value).has_value();
}

// Chooses a log axis when the highest rate is at least 4 times the lowest: rates from 2 to 8 get
// one, 2 to 6 do not. A rate of 0 or less forces a linear axis, having no logarithm. Without any
// rate lo stays empty, which also guards the division.
Scale rate_scale(const std::vector<RateRow>& rows) {
  std::optional<double> lo, hi;
  for (const auto& r : rows) {
    if (!r.offered_rps) continue;
    if (*r.offered_rps <= 0) return Scale::Linear;
    lo = std::min(lo.value_or(*r.offered_rps), *r.offered_rps);
    hi = std::max(hi.value_or(*r.offered_rps), *r.offered_rps);
  }
  return lo && *hi / *lo >= 4 ? Scale::Log : Scale::Linear;
}

std::string mark_text(std::string_view key, double rps) {
  return std::string(key) + " " + format_number(rps);
}

std::string chart_svg(const std::vector<RateRow>& rows, const RateChart& c,
                      const RateMarks& marks) {
  LineChart chart;
  chart.title = std::string(c.title);
  chart.x_label = "offered rate (requests/s)";
  chart.y_label = std::string(c.y_label);
  chart.x_scale = rate_scale(rows);
  Series s{std::string(c.series), std::string(c.color), {}};
  for (const auto& r : rows)
    if (drawn(r, c.value)) s.points.push_back({*r.offered_rps, *(r.*c.value), r.phase == "repeat"});
  if (c.follows_offer) {
    // Where the achieved rate would lie if it followed the offer exactly.
    Series offer{"offered", std::string(palette::gray), {}};
    offer.markers = false;
    for (const auto& r : rows)
      if (r.offered_rps) offer.points.push_back({*r.offered_rps, *r.offered_rps});
    chart.series.push_back(std::move(offer));
  }
  if (!c.objective.empty())
    chart.ref_lines.push_back(
        {c.objective_ms,
         "SLO " + std::string(c.objective) + " " + format_number(c.objective_ms) + " ms",
         std::string(palette::slo_red)});
  // A value of 0 means that no rate met the objective, so there is no place on the axis to mark;
  // the caption says it in words instead.
  if (marks.max_rate_slo_rps && *marks.max_rate_slo_rps > 0)
    chart.x_marks.push_back({*marks.max_rate_slo_rps,
                             mark_text("max_rate_slo_rps", *marks.max_rate_slo_rps),
                             std::string(palette::green)});
  if (c.follows_offer && marks.saturation_rps)
    chart.x_marks.push_back({*marks.saturation_rps,
                             mark_text("saturation_rps", *marks.saturation_rps),
                             std::string(palette::orange)});
  std::vector<double> ys;
  for (const auto& p : s.points) ys.push_back(p.y);
  // The objective counts towards the choice of scale, since its line has to fit on the same axis
  // as the points.
  for (const auto& r : chart.ref_lines) ys.push_back(r.y);
  // A log axis has no place for 0, and an achieved rate of 0 is a finding.
  const bool zero = std::any_of(ys.begin(), ys.end(), [](double y) { return y <= 0; });
  // The chart of achieved rates stays linear.
  if (!zero && !c.follows_offer && wants_log_scale(ys)) chart.y_scale = Scale::Log;
  // The measured series goes in front of the offer line added earlier. It is moved from here, so
  // its points must have been read for ys before this.
  chart.series.insert(chart.series.begin(), std::move(s));
  return render_line_chart(chart);
}

std::string chart_caption(const std::vector<RateRow>& rows, const RateChart& c,
                          const RateMarks& marks) {
  const bool rings = std::any_of(rows.begin(), rows.end(), [&](const RateRow& r) {
    return r.phase == "repeat" && drawn(r, c.value);
  });
  std::string caption =
      "Each point is one measured rate point (the ladder of rates and the search between them, "
      "joined by the line";
  // This falls inside the parenthesis opened above, which the next line closes whether or not
  // there are repeats.
  if (rings) caption += "; rings are the repeats of the decisive rate";
  caption += "): " + std::string(c.meaning) + ".";
  if (c.follows_offer) caption += " The grey line is the offered rate itself.";
  if (!c.objective.empty()) caption += " The dashed red line is the latency objective.";
  // Three cases: a positive rate is drawn and explained, 0 is reported as a finding, and an unset
  // one is passed over in silence.
  if (marks.max_rate_slo_rps && *marks.max_rate_slo_rps > 0)
    caption +=
        " The green line marks max_rate_slo_rps, the highest offered rate that met the "
        "objective.";
  else if (marks.max_rate_slo_rps)
    caption += " No offered rate met the objective (max_rate_slo_rps is 0).";
  if (c.follows_offer && marks.saturation_rps)
    caption +=
        " The orange line marks saturation_rps, past which the achieved rate stops "
        "following the offer.";
  return caption;
}

std::string power_figure(const std::vector<RateRow>& rows) {
  BarChart power;
  power.title = "Average GPU power per point";
  power.y_label = "W";
  power.color = std::string(palette::orange);
  // Every row gets a bar, even one without a power reading, so that #n stays the position in the
  // order measured.
  for (std::size_t i = 0; i < rows.size(); ++i)
    power.bars.push_back(
        {"#" + std::to_string(i + 1) + " " + format_number(rows[i].offered_rps) + "/s",
         rows[i].avg_power_w});
  return figure(render_bar_chart(power),
                "Each bar is one measured point, in the order measured (#n, at its offered "
                "requests per second): the average GPU power over it; n/a where no power was "
                "read.");
}

}  // namespace

// Both marks come from the final result, so the charts of an unfinished run are drawn without
// them.
RateMarks rate_marks(const RunModel& run) {
  if (!run.result) return {};
  return {column_number(run.result->columns, "max_rate_slo_rps"),
          column_number(run.result->columns, "saturation_rps")};
}

// The rows should be in measurement order, which the bar numbers rely on.
std::string rate_charts(const std::vector<RateRow>& rows, const RateMarks& marks) {
  std::string out;
  for (const auto& c : charts)
    out += figure(chart_svg(rows, c, marks), chart_caption(rows, c, marks));
  return out + power_figure(rows);
}

}  // namespace report
