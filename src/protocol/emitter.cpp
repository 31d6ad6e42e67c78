#include "protocol/emitter.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <cerrno>
#include <cstring>

#include "jsonval/json_text.hpp"
#include "protocol/secret_mask.hpp"

namespace protocol {
namespace {

// Records from different tasks must never interleave on standard output.
std::mutex& stdout_mutex() {
  static std::mutex m;
  return m;
}

// The error of the first write to standard output that cost a record; 0
// while every record went out whole.
std::atomic<int>& stdout_failure() {
  static std::atomic<int> e{0};
  return e;
}

}  // namespace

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

Emitter Emitter::standard_output() { return Emitter(nullptr); }
Emitter Emitter::capture() { return Emitter(std::make_shared<Capture>()); }

void Emitter::write_line(const boost::json::value& record) const {
  std::string line = masked(jsonval::to_compact(record));
  if (capture_) {
    std::lock_guard lock(capture_->mutex);
    capture_->lines.push_back(std::move(line));
    return;
  }
  line += '\n';
  std::lock_guard lock(stdout_mutex());
  // After a failed write the stream may end in part of a line; a later
  // record would be glued to it.
  if (stdout_failure().load() != 0) return;
  // Unbuffered: the one write is the flush.
  if (!write_all(STDOUT_FILENO, line)) stdout_failure().store(errno != 0 ? errno : EIO);
}

std::optional<std::string> Emitter::lost_output() const {
  if (capture_) return std::nullopt;
  const int e = stdout_failure().load();
  if (e == 0) return std::nullopt;
  return std::string(std::strerror(e));
}

void Emitter::phase(std::string_view name) const {
  write_line(boost::json::object{{"event", "phase"}, {"phase", name}});
}

void Emitter::point(std::string_view phase, std::uint32_t concurrency, std::uint32_t num_prompts,
                    boost::json::value summary) const {
  boost::json::object record;
  record["concurrency"] = concurrency;
  record["event"] = "point";
  record["num_prompts"] = num_prompts;
  record["phase"] = phase;
  record["summary"] = std::move(summary);
  write_line(record);
}

void Emitter::result(std::string_view status, std::string_view bench_version,
                     boost::json::value columns, boost::json::value metrics) const {
  boost::json::object record;
  record["bench_version"] = bench_version;
  record["columns"] = std::move(columns);
  record["event"] = "result";
  record["metrics"] = std::move(metrics);
  record["status"] = status;
  write_line(record);
}

std::vector<std::string> Emitter::lines() const {
  if (!capture_) return {};
  std::lock_guard lock(capture_->mutex);
  return capture_->lines;
}

}  // namespace protocol
