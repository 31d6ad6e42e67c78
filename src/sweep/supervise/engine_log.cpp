/*
 * Copies an engine's output from a pipe into a log file on a thread of its own. Each chunk passes
 * through the mask and then the bound, which splits it into head bytes, written at once, and a
 * tail kept in memory and rewritten in place. The owner hands out the write end, closes its own
 * copy once the engine has one, and calls finish(), which wakes the thread through a second pipe
 * and joins it.
 */
#include "sweep/supervise/engine_log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "sweep/supervise/log_bound.hpp"
#include "sweep/supervise/stream_mask.hpp"

namespace sweep {

// Once the thread runs, the file, bound, mask and write positions belong to it alone, without a
// lock; drain_s is atomic because finish() sets it from outside.
struct EngineLog::State {
  int file = -1;
  off_t base = 0;  // the file's size when this run's log began
  int out[2] = {-1, -1};
  int wake[2] = {-1, -1};
  LogBound bound;
  StreamMask mask;
  std::atomic<double> drain_s = 2.0;
  std::thread reader;

  State(LogBounds b, std::vector<std::string> secrets)
      : bound(b.head, b.tail), mask(std::move(secrets)) {}

  off_t head_written = 0;
  bool tail_dirty = false;

  // If `bound` returns 30 of 100 bytes as head, those 30 are written now and the tail is marked
  // for rewriting.
  void keep(const std::string& text) {
    const std::string_view head = bound.add(text);
    if (!head.empty()) {
      (void)!::pwrite(file, head.data(), head.size(), base + head_written);
      head_written += static_cast<off_t>(head.size());
    }
    tail_dirty = tail_dirty || head.size() < text.size();
  }

  // The tail goes right after the head, replacing the last one written.
  void write_tail() {
    // With base 500, 100 head bytes and 40 bytes after them, the file ends at 640. Truncating
    // removes the remains of a longer earlier tail.
    const std::string after = bound.after_head();
    if (!after.empty()) (void)!::pwrite(file, after.data(), after.size(), base + head_written);
    (void)!::ftruncate(file, base + head_written + static_cast<off_t>(after.size()));
    tail_dirty = false;
  }

  void run() {
    using Clock = std::chrono::steady_clock;
    std::vector<char> buf(65536);
    auto tail_at = Clock::now();
    std::optional<Clock::time_point> drain_until;
    for (;;) {
      pollfd p[2] = {{out[0], POLLIN, 0}, {wake[0], POLLIN, 0}};
      // The timeout lets a changed tail reach the disk even when the engine has gone quiet.
      int wait_ms = 1000;
      if (drain_until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*drain_until - Clock::now());
        if (left.count() <= 0) break;
        wait_ms = static_cast<int>(left.count());
      }
      // While draining, the wake pipe is left out: its byte is not read, so it would make every
      // poll return at once.
      if (::poll(p, drain_until ? 1 : 2, wait_ms) < 0 && errno != EINTR) break;
      if (!drain_until && (p[1].revents & POLLIN) != 0)
        drain_until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(drain_s.load()));
      if ((p[0].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t n = ::read(out[0], buf.data(), buf.size());
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        if (n > 0) keep(mask.add({buf.data(), static_cast<std::size_t>(n)}));
      }
      // A tail that is on disk while the engine runs survives a controller
      // that is killed; once a second is cheap however fast the engine prints.
      if (tail_dirty && Clock::now() - tail_at > std::chrono::seconds(1)) {
        write_tail();
        tail_at = Clock::now();
      }
    }
    // Text the mask still held back has to reach the bound before the last tail is written.
    keep(mask.flush());
    write_tail();
  }
};

EngineLog::EngineLog(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<EngineLog>, std::string> EngineLog::open(
    const std::string& path, LogBounds bounds, std::vector<std::string> secrets) {
  auto s = std::make_unique<State>(bounds, std::move(secrets));
  // Never through a link: the log sits in a directory others may write to.
  s->file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (s->file < 0) return std::unexpected(path + ": " + std::strerror(errno));
  // Earlier content stays, as writing starts at the current end. O_APPEND is left out because on
  // Linux it makes pwrite ignore its offset.
  s->base = ::lseek(s->file, 0, SEEK_END);
  if (::pipe2(s->out, O_CLOEXEC) != 0 || ::pipe2(s->wake, O_CLOEXEC) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    for (int fd : {s->file, s->out[0], s->out[1], s->wake[0], s->wake[1]})
      if (fd >= 0) ::close(fd);
    return std::unexpected(std::string("pipe: ") + std::strerror(err));
  }
  // The State stays at this address when its unique_ptr moves into the EngineLog, so the thread's
  // pointer remains valid.
  State* raw = s.get();
  s->reader = std::thread([raw] { raw->run(); });
  return std::unique_ptr<EngineLog>(new EngineLog(std::move(s)));
}

int EngineLog::write_fd() const { return state_->out[1]; }

void EngineLog::close_write_end() {
  if (state_->out[1] >= 0) ::close(state_->out[1]);
  state_->out[1] = -1;
}

void EngineLog::finish(double drain_s) {
  // A second call, such as the destructor's after an explicit finish(), does nothing.
  if (!state_->reader.joinable()) return;
  close_write_end();
  // Set before the wake byte, because the thread reads it on waking.
  state_->drain_s = drain_s;
  const char byte = 1;
  (void)!::write(state_->wake[1], &byte, 1);
  state_->reader.join();
}

EngineLog::~EngineLog() {
  // Joins the thread before the descriptors it uses are closed.
  finish();
  for (int fd : {state_->file, state_->out[0], state_->wake[0], state_->wake[1]})
    if (fd >= 0) ::close(fd);
}

}  // namespace sweep
