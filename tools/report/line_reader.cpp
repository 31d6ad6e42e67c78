/*
 * Splits the bytes of a descriptor into lines, keeping unfinished input in one buffer between
 * calls. A call first looks for a newline in what it holds, then settles overlong lines and the
 * end of input, and only then polls and reads before going round again. The descriptor is
 * borrowed: nothing here closes it.
 */
#include "report/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace report {

LineReader::LineReader(int fd, std::size_t max_line, std::size_t max_input)
    : fd_(fd), max_line_(max_line), max_input_(max_input) {}

LineReader::Status LineReader::next(std::string& line, int timeout_ms) {
  for (;;) {
    if (const auto nl = buffer_.find('\n', start_ + scanned_); nl != std::string::npos) {
      const bool was_dropping = dropping_;
      const bool overlong = nl - start_ > max_line_;
      dropping_ = false;
      if (!was_dropping && !overlong) line.assign(buffer_, start_, nl - start_);
      start_ = nl + 1;
      scanned_ = 0;
      if (was_dropping) continue;
      return overlong ? Status::Overlong : Status::Line;
    }
    // Hand out nothing more from the consumed front; keep the pending tail.
    buffer_.erase(0, start_);
    // Erasing once per refill, not once per line, avoids shifting the tail for each short line.
    start_ = 0;
    scanned_ = buffer_.size();
    // Without a newline, only a tail above the limit is given up: with a limit of 4, "abcd" stays,
    // since its newline may come next.
    if (buffer_.size() > max_line_) {
      buffer_.clear();
      scanned_ = 0;
      if (!dropping_) {
        dropping_ = true;
        return Status::Overlong;
      }
    }
    if (ended_) {
      // Also the answer to every later call, as ended_ is never reset.
      if (buffer_.empty() || dropping_ || cut_) return Status::End;
      line = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      return Status::Line;
    }

    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Status::Error;
    }
    if (ready == 0) return Status::Timeout;

    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Status::Error;
    }
    if (n == 0) {
      ended_ = true;
      continue;
    }
    // More bytes than the limit leaves: the input goes on past it.
    auto size = static_cast<std::size_t>(n);
    // input_read_ never passes max_input_, so the subtraction cannot wrap. With a limit of 10 and
    // 8 bytes read, a chunk of 5 keeps 2 and sets cut_; input of exactly 10 bytes is not cut.
    if (max_input_ - input_read_ < size) {
      size = max_input_ - input_read_;
      cut_ = ended_ = true;
    }
    input_read_ += size;
    buffer_.append(chunk, size);
  }
}

}  // namespace report
