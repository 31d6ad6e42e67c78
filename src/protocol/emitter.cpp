#include "protocol/emitter.hpp"

#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <string>

#include "jsonval/json_text.hpp"
#include "protocol/descriptor_write.hpp"
#include "protocol/diagnostic_line.hpp"
#include "protocol/secret_mask.hpp"

namespace protocol {
namespace {

// Records from different tasks must never interleave on standard output.
std::mutex& stdout_mutex() {
  static std::mutex m;
  return m;
}

// Set by the first write to standard output that cost a record; guarded by
// stdout_mutex().
bool stdout_lost = false;

}  // namespace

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
  // record would be glued to it. The reader is gone or cannot take more,
  // and the run is still worth finishing: its verdict and exit status stand.
  if (stdout_lost) return;
  // Unbuffered: the one write is the flush.
  if (write_all(STDOUT_FILENO, line)) return;
  stdout_lost = true;
  const int e = errno != 0 ? errno : EIO;
  write_diagnostic("[bench] standard output failed: " + std::string(std::strerror(e)) +
                   "; this record and every later one are lost");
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
