#include "sweep/supervise/exchange_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sweep {
namespace {

// `whole`: the file, refused past `max_bytes`; `tail`: its last `max_bytes`;
// `range`: at most `max_bytes` from byte `from_byte` on.
//
// The file is opened without following a link and checked to be a regular
// file before a byte is read: a link placed in the results directory must
// not hand the controller (and the store) a file outside it, and a FIFO or a
// device must not stall or flood it. O_NONBLOCK keeps the open of a FIFO from
// waiting for a writer.
enum class Take { whole, tail, range };

std::expected<std::string, std::string> read_bounded(const std::string& path, std::size_t max_bytes,
                                                     Take take, std::size_t from_byte = 0) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(path + " is a symbolic link, not read");
    return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected("cannot read " + path);
  if (!S_ISREG(st.st_mode)) return std::unexpected(path + " is not a regular file, not read");
  const auto size = static_cast<std::size_t>(st.st_size);
  std::size_t from = take == Take::range ? std::min(from_byte, size) : 0;
  if (size - from > max_bytes) {
    if (take == Take::whole)
      return std::unexpected(path + " holds " + std::to_string(size) + " bytes, more than the " +
                             std::to_string(max_bytes) + " read");
    if (take == Take::tail) from = size - max_bytes;
  }
  // Read no more than the bound even when the file grows meanwhile.
  std::string text(std::min(size - from, max_bytes), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n =
        ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

}  // namespace

std::expected<void, std::string> write_then_rename(const std::string& path,
                                                   const std::string& text) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return std::unexpected("cannot write " + part);
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) return std::unexpected("cannot rename " + part);
  return {};
}

std::expected<std::string, std::string> read_whole(const std::string& path, std::size_t max_bytes) {
  return read_bounded(path, max_bytes, Take::whole);
}

std::expected<std::string, std::string> read_tail(const std::string& path, std::size_t max_bytes) {
  return read_bounded(path, max_bytes, Take::tail);
}

std::expected<std::string, std::string> read_range(const std::string& path, std::size_t from,
                                                   std::size_t max_bytes) {
  return read_bounded(path, max_bytes, Take::range, from);
}

}  // namespace sweep
