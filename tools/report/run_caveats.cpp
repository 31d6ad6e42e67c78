#include "report/run_caveats.hpp"

#include "report/json_members.hpp"

namespace report {

std::vector<std::string> run_caveats(std::string_view stderr_text, const RunModel& run) {
  std::vector<std::string> out;
  const auto has = [&](std::string_view needle) {
    return stderr_text.find(needle) != std::string_view::npos;
  };
  if (has("[bench] the engine may be truncating prompts")) out.emplace_back("prompts truncated");
  if (has(" requests failed: ")) out.emplace_back("requests failed");
  if (run.result && text_member(run.result->metrics, "truncated") == "engine_failed")
    out.emplace_back("engine stopped answering");
  return out;
}

}  // namespace report
