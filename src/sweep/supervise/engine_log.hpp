#pragma once
// Where an engine's standard output and error go: a pipe that a thread of
// the controller reads, masking secrets and keeping the log file within a
// bound (head and rotating tail), however much the engine prints.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace sweep {

struct LogBounds {
  std::size_t head = std::size_t{1} << 20;
  std::size_t tail = std::size_t{1} << 20;
};

class EngineLog {
 public:
  // Appends to `path`; the engine's output is masked of `secrets`.
  static std::expected<std::unique_ptr<EngineLog>, std::string> open(
      const std::string& path, LogBounds bounds, std::vector<std::string> secrets);
  ~EngineLog();
  EngineLog(const EngineLog&) = delete;
  EngineLog& operator=(const EngineLog&) = delete;

  // The descriptor the engine writes to, until close_write_end().
  int write_fd() const;
  // Once the engine has its copy: end of output then means the engine and
  // everything that inherited the pipe are gone.
  void close_write_end();
  // Once the engine is stopped: reads what is left, for at most `drain_s`
  // seconds (something that escaped may hold the pipe), and writes the tail.
  void finish(double drain_s = 2.0);

 private:
  struct State;
  explicit EngineLog(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sweep
