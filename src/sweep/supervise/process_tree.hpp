#pragma once
// The controller's descendants as /proc shows them. An engine launcher may
// leave its process group (setsid, a double fork); as the child subreaper the
// controller inherits whatever it leaves behind, so everything the engine
// started stays below the controller and can be found and stopped.
#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

namespace sweep {

struct ProcEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  char state = '?';  // 'Z' for a zombie
  pid_t pgid = 0;
};

// One /proc/PID/stat line; the command name may hold spaces and ')'.
std::optional<ProcEntry> parse_proc_stat(std::string_view text);

// Every process whose parent chain leads to `root` (not `root` itself).
std::vector<ProcEntry> descendants_of(pid_t root, const std::vector<ProcEntry>& table);

// Every process of this PID namespace, as /proc shows it now.
std::vector<ProcEntry> process_table();

// Orphans of our descendants are reparented to us rather than to init.
void become_subreaper();

// Whether any descendant of this process is alive (zombies do not count).
bool has_live_descendants();

}  // namespace sweep
