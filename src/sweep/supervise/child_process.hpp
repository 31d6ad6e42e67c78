#pragma once
// Children started the way a supervisor starts them: their own process
// group, killed by the kernel when the controller dies, an argv and never a
// shell, and stopped by signalling the whole group.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sweep {

struct ChildSpec {
  std::vector<std::string> argv;                         // argv[0] is looked up on PATH
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing) ours
  int stdout_fd = -1;                                    // -1: /dev/null
  int stderr_fd = -1;                                    // -1: /dev/null
};

// Why a child did not start. Only a program that cannot be executed is the
// command's own fault; a pipe or fork that fails is this host's.
struct SpawnFault {
  std::string text;  // the system's words ("vllm: No such file or directory")
  bool exec_failed = false;
};

std::expected<pid_t, SpawnFault> spawn_child(const ChildSpec& spec);

// The wait status once the child has ended (reaping it), else nothing.
std::optional<int> reap_if_ended(pid_t pid);

// SIGTERM to the child's group, up to `grace_s` for the child to end, then
// SIGKILL to the group; reaps the child. `status` is its wait status when it
// was already reaped. Returns the wait status.
int stop_group(pid_t pid, double grace_s, std::optional<int> status = std::nullopt);

// stop_group for an engine, which may have left its group: SIGTERM to the
// group and to every descendant of the controller, up to `grace_s` for all of
// them to end, then SIGKILL until none is left; reaps the child and every
// orphan the controller inherited. The controller must have no other child
// then (the harness already reaped), so whatever lives below it is the
// engine's. Returns the child's wait status.
int stop_engine(pid_t pid, double grace_s, std::optional<int> status = std::nullopt);

}  // namespace sweep
