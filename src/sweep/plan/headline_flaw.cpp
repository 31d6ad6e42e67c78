/*
 * Decides whether a finished run's headline can be ranked, from two sources: the harness's
 * statement that the engine stopped, and the share of prompts the measured points completed.
 * headline_stop gets the first from the figure lines or the standard error, and headline_flaw
 * takes it together with the metrics and words the reason. A stop settles the matter before the
 * metrics are looked at. Missing or malformed data counts as no evidence, so it yields no flaw.
 */
#include "sweep/plan/headline_flaw.hpp"

#include <boost/json/parse.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "jsonval/numeric.hpp"
#include "suite/v2/suite.hpp"

namespace sweep {
namespace {

namespace bj = boost::json;
namespace v2 = suite::v2;

// Matched byte for byte as the start of a line. It ends right before the concurrency, so the rest
// of the line begins with a number.
constexpr std::string_view stop_marker =
    "[bench] the engine stopped answering during the point at c=";
constexpr std::string_view stop_caveat = "headline_from_stopped_engine";

// The number at the start of `text`, and the text after it.
std::optional<double> leading_number(std::string_view& text) {
  double x = 0;
  // from_chars ignores the locale and skips no leading spaces, so the number has to be the very
  // next character.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  if (ec != std::errc{}) return std::nullopt;
  // Shortens the caller's view, which lets successive calls walk along one line.
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return x;
}

// The harness's line ("...at c=4: 212 of 530 requests failed (error rate
// 40 %), and ..."), the first that starts a line.
std::optional<HeadlineStop> stop_in_stderr(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto nl = text.find('\n', at);
    auto line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (line.starts_with(stop_marker)) {
      line.remove_prefix(stop_marker.size());
      HeadlineStop stop;
      // For "4: 212 of 530 requests" this takes 4, then steps over ": ", takes 212, steps over "
      // of " and takes 530.
      auto c = leading_number(line);
      // A marked line that doesn't parse ends the search; later lines are not tried.
      if (!c || !line.starts_with(": ")) return std::nullopt;
      line.remove_prefix(2);
      auto failed = leading_number(line);
      if (!failed || !line.starts_with(" of ")) return std::nullopt;
      line.remove_prefix(4);
      auto sent = leading_number(line);
      // headline_flaw divides by this number. The negated test turns away NaN as well as zero.
      if (!sent || !(*sent > 0)) return std::nullopt;
      return HeadlineStop{*c, *failed, *sent};
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
}

// Rounds to the nearest whole number, halves away from zero: 39.6 becomes "40".
std::string whole(double x) { return std::to_string(static_cast<std::int64_t>(std::llround(x))); }

// One measured point as the result record keeps it under "ladder".
struct KeptPoint {
  // A missing concurrency or prompt count becomes 0, which matches no c=1 test and makes
  // failed_too_many say no. The optional fields keep "not recorded" apart from a real 0: a point
  // that completed 0 of 100 is flawed, one without the figure is not.
  double concurrency = 0;
  double num_prompts = 0;
  std::optional<double> completed;
  std::optional<double> output_throughput;
};

std::vector<KeptPoint> kept_points(const bj::object& metrics) {
  std::vector<KeptPoint> out;
  const auto* ladder = metrics.if_contains("ladder");
  if (ladder == nullptr || !ladder->is_array()) return out;
  for (const auto& item : ladder->get_array()) {
    if (!item.is_object()) continue;
    const auto& o = item.get_object();
    KeptPoint p;
    p.concurrency = jsonval::num(o, "concurrency").value_or(0);
    p.num_prompts = jsonval::num(o, "num_prompts").value_or(0);
    const auto* result = o.if_contains("result");
    p.completed = jsonval::num(result, "completed");
    p.output_throughput = jsonval::num(result, "output_throughput");
    out.push_back(p);
  }
  return out;
}

// The point the headline throughput comes from: the first of the highest
// output throughput, as the result's columns take it.
const KeptPoint* headline_point(const std::vector<KeptPoint>& points) {
  // The result points into the caller's vector and lasts only as long as that does. It is null
  // when no point has a throughput.
  const KeptPoint* best = nullptr;
  for (const auto& p : points)
    if (p.output_throughput && (best == nullptr || *p.output_throughput > *best->output_throughput))
      best = &p;
  return best;
}

const KeptPoint* c1_point(const std::vector<KeptPoint>& points) {
  for (const auto& p : points)
    if (p.concurrency == 1) return &p;
  return nullptr;
}

bool failed_too_many(const KeptPoint& p) {
  // With a good fraction of 0.99, 99 of 100 completed passes and 98 of 100 does not.
  if (!(p.num_prompts > 0) || !p.completed) return false;
  return *p.completed / p.num_prompts < v2::slo.good_fraction;
}

std::string lost_requests(const KeptPoint& p, std::string_view role) {
  // Reads `completed` without a check, so call this only after failed_too_many said yes. The fmin
  // keeps the loss from going below zero when more requests completed than were planned.
  const double failed = p.num_prompts - std::fmin(*p.completed, p.num_prompts);
  const auto allowed = std::llround(100 * (1 - v2::slo.good_fraction));
  return std::string(role) + " c=" + whole(p.concurrency) + " lost " + whole(failed) + " of " +
         whole(p.num_prompts) + " requests, more than the " + std::to_string(allowed) +
         " % allowed";
}

// With no objective, or an unknown one, the c=1 point is not examined.
bool ranked_at_c1(const bj::object& metrics) {
  const auto* o = metrics.if_contains("objective");
  if (o == nullptr || !o->is_string()) return false;
  const auto objective = v2::parse_objective(o->get_string());
  return objective && v2::policy(*objective).point == v2::PrimaryPoint::C1;
}

}  // namespace

std::optional<HeadlineStop> headline_stop_of(const bj::object& caveat) {
  const auto* name = caveat.if_contains("caveat");
  if (name == nullptr || !name->is_string() || name->get_string() != stop_caveat)
    return std::nullopt;
  const auto c = jsonval::num(caveat, "concurrency");
  const auto failed = jsonval::num(caveat, "failed");
  const auto sent = jsonval::num(caveat, "sent");
  if (!c || !failed || !sent || !(*sent > 0)) return std::nullopt;
  return HeadlineStop{*c, *failed, *sent};
}

std::optional<HeadlineStop> headline_stop(std::span<const std::string> figure_lines,
                                          std::string_view stderr_text) {
  // A run that kept figures says it there: every run that measured a point
  // wrote some.
  if (figure_lines.empty()) return stop_in_stderr(stderr_text);
  for (const auto& line : figure_lines) {
    // A cheap text test that spares parsing most lines. The words could also stand elsewhere in a
    // line, so headline_stop_of still checks the caveat field itself, and a line that fails to
    // parse is passed over.
    if (line.find(stop_caveat) == std::string::npos) continue;
    boost::system::error_code ec;
    const auto figure = bj::parse(line, ec);
    if (ec || !figure.is_object()) continue;
    if (auto stop = headline_stop_of(figure.get_object())) return stop;
  }
  return std::nullopt;
}

std::optional<std::string> headline_flaw(const bj::object& metrics,
                                         const std::optional<HeadlineStop>& stop) {
  // 212 failed of 530 sent reads as an error rate of 40 %.
  if (stop)
    return "the engine stopped answering during its headline point c=" + whole(stop->concurrency) +
           ": " + whole(stop->failed) + " of " + whole(stop->sent) +
           " requests failed (error rate " + whole(100 * stop->failed / stop->sent) + " %)";
  // The headline point is tried first, so when it is also the c=1 point the reason names it as the
  // headline.
  const auto points = kept_points(metrics);
  if (const auto* p = headline_point(points); p != nullptr && failed_too_many(*p))
    return lost_requests(*p, "its headline point");
  // The ranking may rest on another point than the headline: if c=8 has the best throughput and
  // lost nothing, but c=1 completed 95 of 100, an objective ranked at c=1 is still flawed.
  if (ranked_at_c1(metrics))
    if (const auto* p = c1_point(points); p != nullptr && failed_too_many(*p))
      return lost_requests(*p, "its ranked point");
  return std::nullopt;
}

}  // namespace sweep
