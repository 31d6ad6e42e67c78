#pragma once
// Lines from a file descriptor as they arrive, without stdio buffering in the
// way: a pipe's line is handed over as soon as its newline is read. A final
// line without newline still counts; a line longer than the limit is
// reported once and its bytes are dropped up to the next newline.
#include <cstddef>
#include <string>

namespace report {

class LineReader {
 public:
  enum class Status { Line, Overlong, Timeout, End, Error };

  explicit LineReader(int fd, std::size_t max_line = std::size_t{64} << 20);

  // Waits up to timeout_ms (-1: no limit) for the next line, without its
  // newline. Error leaves errno set.
  Status next(std::string& line, int timeout_ms);

 private:
  int fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of buffer_ not yet handed out
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no newline
  bool dropping_ = false;    // inside an overlong line
  bool ended_ = false;
};

}  // namespace report
