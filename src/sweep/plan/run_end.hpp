#pragma once
// How a run ended: what the verdict decides and the store keeps of it.
#include <optional>
#include <string>

#include "sweep/plan/run_state.hpp"

namespace sweep {

// How a run ended; filled by designated initializers, every member but the
// state empty when not given.
struct RunEnd {
  RunState state = RunState::Interrupted;
  std::string bench_version{};
  std::optional<int> exit_status{};
  std::string columns{};
  std::string note{};
  std::string engine_log_tail{};
  std::string stderr_text{};
};

}  // namespace sweep
