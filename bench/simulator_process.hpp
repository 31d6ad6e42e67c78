#pragma once
// The engine simulator as a process of its own on a free loopback port,
// stopped when this goes out of scope.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class SimulatorProcess {
 public:
  // Starts <build>/tools/morvane-engine-sim (or $MORVANE_TOOLS_DIR's) with
  // `args` and waits for the port it reports.
  explicit SimulatorProcess(std::vector<std::string> args);
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void stop();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace bench
