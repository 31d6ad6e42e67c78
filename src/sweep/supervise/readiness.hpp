#pragma once
// Whether a starting engine can serve yet: GET /v1/models answered 200. An
// engine listens long before it can serve, so an open port proves nothing.
#include <sys/types.h>

#include <optional>
#include <string>

namespace sweep {

// A port of 127.0.0.1 that was free a moment ago.
std::optional<int> free_loopback_port();

struct Readiness {
  enum class Kind { Ready, Exited, TimedOut, Stopped, HostFault } kind = Kind::TimedOut;
  int wait_status = 0;  // the launcher's wait status once it ended (it is reaped)
  // The launcher exited 0 leaving processes that serve on their own (a
  // daemon that forked away): those are the engine from then on.
  bool detached = false;
  double seconds = 0;  // from the start of the wait
  std::string fault;   // HostFault: why no request could be made
};

// Polls until 200, the engine `pid` ends, `timeout_s` passes or a stop
// signal arrives, whichever comes first; a request in flight ends with the
// wait, however slowly the engine answers it. A launcher that exits 0 ends
// the wait only when nothing it started is left below the controller.
Readiness wait_until_ready(int port, pid_t pid, double timeout_s);

}  // namespace sweep
