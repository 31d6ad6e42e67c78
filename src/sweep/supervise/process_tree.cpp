/*
 * Reads the process table from /proc and walks it from parent to child to find what still runs
 * below a given process. The table is a list of entries read one by one, not an atomic snapshot,
 * so the walk has to tolerate repeated pids.
 */
#include "sweep/supervise/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace sweep {

std::optional<ProcEntry> parse_proc_stat(std::string_view text) {
  // "PID (COMM) S PPID ...": the name ends at the last ')'.
  const auto close = text.rfind(')');
  // Guarantees that the state at close + 2 and the text from close + 4 exist.
  if (close == std::string_view::npos || close + 4 >= text.size()) return std::nullopt;
  ProcEntry e;
  // From "42 (a) b) S 7 40 ..." come pid 42, state S, ppid 7 and pgid 40.
  e.pid = static_cast<pid_t>(std::atoi(std::string(text.substr(0, text.find(' '))).c_str()));
  e.state = text[close + 2];
  auto rest = text.substr(close + 4);
  e.ppid = static_cast<pid_t>(std::atoi(std::string(rest.substr(0, rest.find(' '))).c_str()));
  rest = rest.substr(std::min(rest.size(), rest.find(' ') + 1));
  e.pgid = static_cast<pid_t>(std::atoi(std::string(rest.substr(0, rest.find(' '))).c_str()));
  if (e.pid <= 0) return std::nullopt;
  return e;
}

// Indexes the table by parent, then follows children with a stack, so a parent comes before its
// descendants in the result. Skipping the root and known pids also ends the walk if the entries
// form a cycle.
std::vector<ProcEntry> descendants_of(pid_t root, const std::vector<ProcEntry>& table) {
  std::unordered_multimap<pid_t, const ProcEntry*> children;
  for (const auto& e : table) children.emplace(e.ppid, &e);
  std::vector<ProcEntry> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    const auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      // A pid seen twice (a table read while processes come and go) is
      // walked once.
      if (it->second->pid == root) continue;
      bool seen = false;
      for (const auto& o : out) seen = seen || o.pid == it->second->pid;
      if (seen) continue;
      out.push_back(*it->second);
      todo.push_back(it->second->pid);
    }
  }
  return out;
}

std::vector<ProcEntry> process_table() {
  std::vector<ProcEntry> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* d = ::readdir(dir)) {
    // Process directories are named by their pid; other entries are passed over.
    if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + d->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // it ended meanwhile
    // The fields needed stand at the start of the line, so a cut-off read will do.
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) continue;
    if (auto e = parse_proc_stat({buf, static_cast<std::size_t>(n)})) out.push_back(*e);
  }
  ::closedir(dir);
  return out;
}

void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// A zombie stays in the table until it is reaped; counting it would make a finished engine look
// alive.
bool has_live_descendants() {
  for (const auto& e : descendants_of(::getpid(), process_table()))
    if (e.state != 'Z' && e.state != 'X') return true;
  return false;
}

}  // namespace sweep
