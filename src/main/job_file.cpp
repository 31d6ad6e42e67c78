/*
 * Loads a whole file into memory through raw descriptor calls, bounding its size while reading and
 * checking the encoding once at the end.
 */
#include "main/job_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/utf8.hpp"

namespace run_driver {
namespace {

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

error::Result<std::string> read_job_file(const std::string& path) {
  using error::BenchError;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(BenchError::job_read(os_error(errno)));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The close below may overwrite errno, so the read's cause is saved first.
      int err = errno;
      ::close(fd);
      return std::unexpected(BenchError::job_read(os_error(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Tested after each append, so text passes the limit by at most one buffer before the read
    // stops; exactly 16777216 bytes is still accepted.
    if (text.size() > max_job_file_bytes) {
      ::close(fd);
      return std::unexpected(BenchError::job_read("file is larger than 16 MiB"));
    }
  }
  ::close(fd);
  if (!::text::valid_utf8(text))
    return std::unexpected(BenchError::job_read("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace run_driver
