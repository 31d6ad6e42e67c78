/*
 * Works out how many open files a run needs and how far the process limit allows for it.
 * raise_to_hard changes the process-wide soft limit, so it belongs before sockets are opened in
 * bulk; the other functions are plain arithmetic and text on a limit passed in. Both the shortfall
 * message and the in-flight cap rest on needed, which keeps their numbers in agreement.
 */
#include "main/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace descriptor_limit {
namespace {

// An event loop's epoll instance, its wake-up descriptor and its timer.
constexpr std::uint64_t per_event_loop = 3;
constexpr std::uint64_t standard = 3;
// Corpus and job files, the resolver, NVML's device nodes.
constexpr std::uint64_t spare = 16;

}  // namespace

std::optional<std::uint64_t> raise_to_hard() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  // Raising the soft limit up to the hard one needs no privilege. When they are already equal, no
  // call is made.
  if (limit.rlim_cur < limit.rlim_max) {
    // Works on a copy so that a refused call leaves limit holding the value still in force.
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit is above what the kernel lets a process open
    // (fs.nr_open) and is refused; the soft limit then stays.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t needed(std::uint32_t max_parallel, std::size_t event_loops) {
  // At least one socket is counted even for zero workers, and the sum is 64-bit. For 1000 workers
  // and 4 event loops it is 1000 + 12 + 3 + 16 = 1031.
  return std::max<std::uint64_t>(max_parallel, 1) + per_event_loop * event_loops + standard + spare;
}

std::optional<std::string> shortfall_line(std::uint64_t limit, std::uint32_t max_parallel,
                                          std::size_t event_loops) {
  const std::uint64_t need = needed(max_parallel, event_loops);
  if (limit >= need) return std::nullopt;
  return "[bench] open-file limit " + std::to_string(limit) + " is below the " +
         std::to_string(need) + " descriptors maxParallel " + std::to_string(max_parallel) +
         " needs (" + std::to_string(std::max<std::uint32_t>(max_parallel, 1)) + " sockets, " +
         std::to_string(per_event_loop * event_loops) + " for " + std::to_string(event_loops) +
         " event loops, " + std::to_string(standard + spare) +
         " other); requests beyond it fail as the harness's own: raise the hard limit "
         "(ulimit -Hn) or lower maxParallel";
}

std::optional<std::uint32_t> in_flight_cap(std::uint64_t limit, std::uint32_t max_in_flight,
                                           std::size_t event_loops) {
  // needed counts one socket for zero workers, so subtracting it leaves the descriptors that are
  // not request sockets: 25 for two event loops.
  const std::uint64_t others = needed(0, event_loops) - 1;
  // The comparison comes first because the unsigned subtraction would wrap when the limit is below
  // the overhead. A limit of 1024 with two event loops leaves 999 sockets.
  const std::uint64_t sockets = limit > others ? limit - others : 0;
  if (sockets >= max_in_flight) return std::nullopt;
  // The narrowing loses nothing, as sockets is below a 32-bit maximum here. The cap is at least 1
  // even when no socket is left, so requests can still be tried.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(sockets, 1));
}

std::string in_flight_cap_line(std::uint64_t limit, std::uint32_t max_in_flight,
                               std::uint32_t cap) {
  return "[bench] open-file limit " + std::to_string(limit) + " leaves sockets for " +
         std::to_string(cap) + " requests in flight, below load.maxInFlight " +
         std::to_string(max_in_flight) + ": at most " + std::to_string(cap) +
         " are in flight; raise the hard limit (ulimit -Hn) for more";
}

}  // namespace descriptor_limit
