/*
 * Opens a run's companion file and hands the caller an open descriptor to close, or -1 with an
 * error only when the failure matters.
 */
#include "report/beside_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace report {

BesideFile open_beside(const std::optional<std::string>& named, const std::string& input,
                       std::string_view suffix) {
  BesideFile file;
  const bool beside = !named;
  if (beside && (input.empty() || input == "-")) return file;
  file.path = named ? *named : input + std::string(suffix);
  // Not blocking on open keeps a FIFO beside the run from stopping the report.
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | (beside ? O_NONBLOCK : 0));
  if (fd < 0) {
    // A missing file beside the run is normal and stays silent; a named one is reported.
    if (!(beside && errno == ENOENT))
      file.error = "cannot read " + file.path + ": " + std::strerror(errno);
    return file;
  }
  struct stat st {};
  // A named path skips this check, so it may be a pipe.
  if (beside && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return file;
  }
  file.fd = fd;
  return file;
}

}  // namespace report
