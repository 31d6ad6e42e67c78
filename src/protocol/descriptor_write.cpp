#include "protocol/descriptor_write.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace protocol {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // A non-blocking descriptor whose reader is behind: wait for room
      // rather than leave half a line. A reader that is gone shows up as
      // the next write's error.
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace protocol
