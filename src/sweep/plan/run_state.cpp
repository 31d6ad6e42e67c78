/*
 * Converts run states to text and back and decides which changes are allowed. parse_run_state
 * searches all_run_states through to_text, so a new state needs both a case and an entry in that
 * array to be readable.
 */
#include "sweep/plan/run_state.hpp"

namespace sweep {

std::string_view to_text(RunState s) {
  switch (s) {
    case RunState::Running:
      return "running";
    case RunState::Ok:
      return "ok";
    case RunState::Disqualified:
      return "disqualified";
    case RunState::Dominated:
      return "dominated";
    case RunState::Failed:
      return "failed";
    case RunState::EngineFailed:
      return "engine_failed";
    case RunState::Invalid:
      return "invalid";
    case RunState::Interrupted:
      return "interrupted";
    case RunState::Cancelled:
      return "cancelled";
  }
  // Reached only by a value that is no enumerator; without a default label the compiler can warn
  // about a missing case.
  return "running";
}

// The match is exact: "OK" gives nothing.
std::optional<RunState> parse_run_state(std::string_view text) {
  for (const auto s : all_run_states)
    if (to_text(s) == text) return s;
  return std::nullopt;
}

bool is_final(RunState s) {
  return s != RunState::Running && s != RunState::Interrupted && s != RunState::Cancelled;
}

std::expected<RunState, std::string> transition(RunState from, RunState to) {
  if (from == RunState::Running && to != RunState::Running) return to;
  return std::unexpected("a " + std::string(to_text(from)) + " run cannot become " +
                         std::string(to_text(to)));
}

}  // namespace sweep
