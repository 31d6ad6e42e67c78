#pragma once
// Runs a short command (the Slurm clients) and keeps what it wrote.
#include <string>
#include <vector>

namespace sweep {

struct CommandOutput {
  bool started = false;
  int wait_status = -1;  // -1: killed at the time limit
  std::string out;
  std::string err;  // or why it could not start
  bool ok() const { return started && wait_status == 0; }
};

// `argv` with nothing on its standard input, ended after `timeout_s`.
CommandOutput command_output(const std::vector<std::string>& argv, double timeout_s);

// The first line of `text` without surrounding white space.
std::string first_line(const std::string& text);

}  // namespace sweep
