#pragma once
// SIGINT, SIGTERM and SIGHUP as an event the controller's waits can see: the first
// one is remembered and makes a descriptor readable, so every poll loop ends
// its wait at once and stops what it started.
namespace sweep {

// Installs the handlers (once) and ignores SIGPIPE.
void catch_stop_signals();
// The signal that asked the controller to stop, or 0.
int stop_signal();
// Readable once a stop signal arrived; -1 before catch_stop_signals().
int stop_fd();
// In a forked child before exec: the default dispositions back, so the
// programs it starts behave as if started from a shell.
void reset_signals_in_child();

}  // namespace sweep
