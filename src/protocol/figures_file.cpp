#include "protocol/figures_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "jsonval/json_text.hpp"
#include "protocol/descriptor_write.hpp"
#include "protocol/secret_mask.hpp"

namespace protocol {
namespace {

// Opened once before the run's threads start and kept to the process's end.
std::atomic<int> figures_fd{-1};

}  // namespace

std::expected<void, std::string> open_figures_file(const std::string& path) {
  // O_APPEND: each line lands whole at the end even when two threads write.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  const int before = figures_fd.exchange(fd);
  if (before >= 0) ::close(before);
  return {};
}

bool figures_wanted() { return figures_fd.load(std::memory_order_relaxed) >= 0; }

void write_figure(const boost::json::object& figure) {
  const int fd = figures_fd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  std::string line = masked(jsonval::to_compact(figure));
  line += '\n';
  (void)write_all(fd, line);
}

}  // namespace protocol
