#pragma once
// The states a run's row goes through. A row is begun `running` and ends
// once, in one of the others; a recipe whose latest row is not final runs
// again. The texts are what the store's `state` column holds and what users
// query with sqlite3, so they do not change. Pure.
#include <array>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace sweep {

enum class RunState {
  Running,       // begun, no end yet
  Ok,            // the result's status
  Disqualified,  // the result's status
  Dominated,     // the result's status: pruned against a bar
  Failed,        // the harness failed, or a Slurm job ended without a verdict
  EngineFailed,  // the engine could not start, exited, or never answered
  Invalid,       // the recipe's job does not validate
  Interrupted,   // stopped, or a fault not the recipe's: runs again
  Cancelled,     // cancelled: runs again
};

inline constexpr std::array<RunState, 9> all_run_states{
    RunState::Running,   RunState::Ok,          RunState::Disqualified,
    RunState::Dominated, RunState::Failed,      RunState::EngineFailed,
    RunState::Invalid,   RunState::Interrupted, RunState::Cancelled};

std::string_view to_text(RunState s);
// Nothing for a text that names no state.
std::optional<RunState> parse_run_state(std::string_view text);

// Whether the row holds a verdict or a recorded failure: its recipe is not
// run again.
bool is_final(RunState s);
inline bool unfinished(RunState s) { return !is_final(s); }

// The one way a row's state changes: a running row ends, in any other
// state. Returns `to`, or why the change is refused.
std::expected<RunState, std::string> transition(RunState from, RunState to);

inline std::ostream& operator<<(std::ostream& out, RunState s) { return out << to_text(s); }

}  // namespace sweep
