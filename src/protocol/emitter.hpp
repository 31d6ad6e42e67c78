#pragma once
// The one writer of the output records: each record is one compact JSON line.
#include <boost/json/value.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

class Emitter {
 public:
  // Writes each record to standard output with one write and one flush.
  static Emitter standard_output();
  // Keeps each record's line in memory; for tests.
  static Emitter capture();

  // Renders the value compactly and writes it as one line, waiting for a
  // non-blocking descriptor to take it whole. A failed write loses this
  // record and every later one; `lost_output` then says why.
  void write_line(const boost::json::value& record) const;

  // Why a record could not be written whole (the system's words), if one
  // could not. The run must then end as a failure: its reader holds at most
  // part of the records, perhaps a broken line.
  std::optional<std::string> lost_output() const;

  void phase(std::string_view name) const;
  void point(std::string_view phase, std::uint32_t concurrency, std::uint32_t num_prompts,
             boost::json::value summary) const;
  void result(std::string_view status, std::string_view bench_version, boost::json::value columns,
              boost::json::value metrics) const;

  // The captured lines, in the order written (empty for standard output).
  std::vector<std::string> lines() const;

 private:
  struct Capture {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  explicit Emitter(std::shared_ptr<Capture> capture) : capture_(std::move(capture)) {}

  std::shared_ptr<Capture> capture_;  // null for standard output
};

// Writes all of `text` to file descriptor `fd`, retrying partial writes and
// interrupts and waiting while a non-blocking descriptor is full; false (with
// errno set) when the descriptor is closed or broken.
bool write_all(int fd, std::string_view text);

}  // namespace protocol
