#pragma once
// Runs a short command (the Slurm clients) and keeps what it wrote.
#include <cstddef>
#include <string>
#include <vector>

namespace sweep {

// What is kept of each of a command's streams; the rest is read and dropped,
// so a command that keeps printing neither fills memory nor blocks on a full
// pipe before its time limit ends it.
constexpr std::size_t command_output_kept = 1 << 20;

struct CommandOutput {
  bool started = false;
  int wait_status = -1;  // -1: killed at the time limit
  std::string out;
  std::string err;  // or why it could not start
  bool ok() const { return started && wait_status == 0; }
};

// What a stop signal does to a command in flight: a question (squeue) is
// given up, so a controller that was asked to stop does not wait on it; an
// action (scancel, sbatch) is finished.
enum class OnStop { Finish, GiveUp };

// `argv` with nothing on its standard input, ended after `timeout_s`; at
// most `kept` bytes of each stream are kept.
CommandOutput command_output(const std::vector<std::string>& argv, double timeout_s,
                             std::size_t kept = command_output_kept,
                             OnStop on_stop = OnStop::Finish);

// The first line of `text` without surrounding white space.
std::string first_line(const std::string& text);

}  // namespace sweep
