#pragma once
// The one writer of the output records: each record is one compact JSON line.
#include <boost/json/value.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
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
  // record and every later one, and says so once on standard error.
  void write_line(const boost::json::value& record) const;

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

}  // namespace protocol
