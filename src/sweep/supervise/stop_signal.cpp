#include "sweep/supervise/stop_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace sweep {
namespace {

volatile sig_atomic_t caught = 0;
int pipe_fds[2] = {-1, -1};

void on_signal(int sig) {
  if (caught == 0) caught = sig;
  const char byte = 1;
  (void)!::write(pipe_fds[1], &byte, 1);
}

}  // namespace

void catch_stop_signals() {
  if (pipe_fds[0] >= 0) return;
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // A closed terminal or ssh session: stopping cleanly beats dying on the
  // default action with the row left running and the engine orphaned.
  ::sigaction(SIGHUP, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int stop_signal() { return caught; }

int stop_fd() { return pipe_fds[0]; }

void reset_signals_in_child() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace sweep
