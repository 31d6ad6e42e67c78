/*
 * Reads a run's figures from lines of JSON, one object a line. Each line is parsed, its "kind"
 * picks a converter, and the converted figure goes to the list for that kind. Converters refuse an
 * object that lacks the one member they depend on and leave other gaps absent or at a default. The
 * running totals and lists live in the caller's RunFigures, so lines can be fed one at a time or
 * as a whole list.
 */
#include "report/figures.hpp"

#include <boost/json/parse.hpp>

#include "jsonval/numeric.hpp"
#include "report/json_members.hpp"

namespace report {
namespace {

namespace json = boost::json;

std::optional<EngineFigures> engine_point(const json::object& o) {
  const auto concurrency = u32_member(o, "concurrency");
  if (!concurrency) return std::nullopt;  // a point that cannot be placed
  EngineFigures p;
  p.concurrency = *concurrency;
  p.running_max = jsonval::num(o, "running_max");
  p.running_mean = jsonval::num(o, "running_mean");
  p.waiting_max = jsonval::num(o, "waiting_max");
  p.waiting_mean = jsonval::num(o, "waiting_mean");
  p.kv_peak = jsonval::num(o, "kv_peak");
  p.preemptions = jsonval::num(o, "preemptions");
  p.generated_tokens = jsonval::num(o, "generated_tokens");
  p.prompt_tokens = jsonval::num(o, "prompt_tokens");
  p.harness_tokens = jsonval::num(o, "harness_tokens");
  p.prefix_hit_rate = jsonval::num(o, "prefix_hit_rate");
  p.counter_reset = flag_member(o, "counter_reset");
  p.skipped_reads = jsonval::num(o, "skipped_reads");
  return p;
}

std::optional<PointFailures> failures(const json::object& o) {
  const auto failed = u64_member(o, "failed");
  // The failed count is the one required member; a missing request or resend count becomes 0, and
  // a missing concurrency stays absent.
  if (!failed) return std::nullopt;
  PointFailures f;
  f.concurrency = u32_member(o, "concurrency");
  f.requests = u64_member(o, "requests").value_or(0);
  f.failed = *failed;
  f.resent = u64_member(o, "resent").value_or(0);
  if (const auto* groups = array_member(o, "groups"))
    for (const auto& g : *groups) {
      const auto* group = g.if_object();
      // A group that is not an object is passed over alone; the rest of the account is kept and
      // the line does not count as skipped.
      if (group == nullptr) continue;
      f.groups.push_back({text_member(*group, "stage").value_or(""), u32_member(*group, "status"),
                          text_member(*group, "message").value_or(""),
                          u64_member(*group, "count").value_or(0)});
    }
  return f;
}

std::optional<Caveat> caveat(const json::object& o) {
  auto name = text_member(o, "caveat");
  if (!name) return std::nullopt;
  return Caveat{std::move(*name),
                u32_member(o, "concurrency"),
                jsonval::num(o, "offered_rps"),
                jsonval::num(o, "difference"),
                jsonval::num(o, "failed"),
                jsonval::num(o, "sent")};
}

// Whether a figure of `kind` was taken; an unknown kind is not.
bool take_figure(RunFigures& f, std::string_view kind, const json::object& o) {
  if (kind == "engine_point") {
    auto p = engine_point(o);
    if (p) f.engine_points.push_back(std::move(*p));
    return p.has_value();
  }
  if (kind == "failures") {
    auto p = failures(o);
    if (p) f.failures.push_back(std::move(*p));
    return p.has_value();
  }
  if (kind == "caveat") {
    auto c = caveat(o);
    if (c) f.caveats.push_back(std::move(*c));
    return c.has_value();
  }
  return false;
}

}  // namespace

void take_figure_line(RunFigures& f, std::string_view line, std::size_t limit) {
  // Blank lines count as neither seen nor skipped.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  json::error_code ec;
  // The error code form reports malformed text through ec instead of throwing. The pointers taken
  // below refer into value, so it has to outlive their use.
  const json::value value = json::parse(line, ec);
  const auto* o = ec ? nullptr : value.if_object();
  const auto* kind = o ? string_member(*o, "kind") : nullptr;
  if (kind == nullptr) {
    ++f.skipped;
    return;
  }
  // Seen counts before the figure is judged, so an unknown kind or a refused object raises both
  // seen and skipped.
  ++f.seen;
  // The limit is shared by the three lists: with a limit of 10, 6 points, 3 failure accounts and 1
  // caveat fill it. Once it is reached, later objects are not converted at all.
  const std::size_t kept = f.engine_points.size() + f.failures.size() + f.caveats.size();
  if (kept >= limit || !take_figure(f, *kind, *o)) ++f.skipped;
}

RunFigures figures_from_lines(const std::vector<std::string>& lines) {
  RunFigures f;
  for (const auto& line : lines) take_figure_line(f, line);
  return f;
}

}  // namespace report
