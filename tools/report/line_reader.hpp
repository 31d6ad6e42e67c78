#pragma once
// Lines from a file descriptor as they arrive, without stdio buffering in the
// way: a pipe's line is handed over as soon as its newline is read. A final
// line without newline still counts; a line longer than the limit is
// reported once and its bytes are dropped up to the next newline. Past an
// input limit the reader stops as if the input had ended there, dropping the
// line it cuts, and says so through cut().
#include <cstddef>
#include <string>

namespace report {

class LineReader {
 public:
  enum class Status { Line, Overlong, Timeout, End, Error };

  static constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

  explicit LineReader(int fd, std::size_t max_line = std::size_t{64} << 20,
                      std::size_t max_input = unlimited);

  // Waits up to timeout_ms (-1: no limit) for the next line, without its
  // newline. Error leaves errno set.
  Status next(std::string& line, int timeout_ms);

  // Whether the input went on past the input limit.
  bool cut() const { return cut_; }

 private:
  int fd_;
  std::size_t max_line_;
  std::size_t max_input_;
  std::size_t input_read_ = 0;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of buffer_ not yet handed out
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no newline
  bool dropping_ = false;    // inside an overlong line
  bool ended_ = false;
  bool cut_ = false;
};

}  // namespace report
