/*
 * Collects short caveats for a run from three sources: its figures, its standard error text and
 * its result record. The first two are alternatives, chosen by whether there are any figures,
 * while the result is consulted either way. Caveats come out in a fixed order, each at most once.
 */
#include "report/run_caveats.hpp"

#include <algorithm>

#include "report/json_members.hpp"

namespace report {
namespace {

bool has_caveat(const RunFigures& f, std::string_view name) {
  return std::ranges::any_of(f.caveats, [&](const Caveat& c) { return c.name == name; });
}

}  // namespace

std::vector<std::string> run_caveats(const RunFigures& figures, std::string_view stderr_text,
                                     const RunModel& run) {
  std::vector<std::string> out;
  if (figures.any()) {
    if (has_caveat(figures, "prompts_truncated")) out.emplace_back("prompts truncated");
    if (std::ranges::any_of(figures.failures, [](const PointFailures& p) { return p.failed > 0; }))
      out.emplace_back("requests failed");
  } else {
    // Runs recorded before the harness wrote figures, or run without them,
    // say the same in their "[bench] " lines.
    const auto has = [&](std::string_view needle) {
      // Empty text matches none of the needles, so a run with neither figures nor kept lines gets
      // no caveat from this branch.
      return stderr_text.find(needle) != std::string_view::npos;
    };
    if (has("[bench] the engine may be truncating prompts")) out.emplace_back("prompts truncated");
    if (has(" requests failed: ")) out.emplace_back("requests failed");
  }
  // A run without a result, or a result without this member, adds nothing here.
  if (run.result && text_member(run.result->metrics, "truncated") == "engine_failed")
    out.emplace_back("engine stopped answering");
  // Newer caveats, from the figures alone.
  if (has_caveat(figures, "client_bound")) out.emplace_back("client bound");
  if (has_caveat(figures, "engine_page_unread")) out.emplace_back("engine view missing");
  if (has_caveat(figures, "token_count_mismatch")) out.emplace_back("token counts disagree");
  return out;
}

}  // namespace report
