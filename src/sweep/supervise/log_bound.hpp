#pragma once
// An engine's output kept within a bound: its first bytes as they come (how
// it started) and a rotating window of its last bytes (how it ended), with a
// line saying how much between them was left out. An engine that prints
// gigabytes leaves a log of at most head + tail bytes and that line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sweep {

class LogBound {
 public:
  LogBound(std::size_t head_bytes, std::size_t tail_bytes);

  // Takes the next bytes; returns the part of them that belongs to the head,
  // to be written at once. The rest goes to the tail window.
  std::string_view add(std::string_view bytes);

  // What follows the head: nothing while all fit in the head, else the
  // marker line (when bytes were left out) and the tail window.
  std::string after_head() const;

  std::uint64_t left_out() const;

 private:
  std::size_t head_max_;
  std::vector<char> ring_;
  std::size_t ring_at_ = 0;     // where the next tail byte goes
  std::uint64_t head_ = 0;      // bytes in the head
  std::uint64_t beyond_ = 0;    // bytes past the head, kept or not
  bool head_ends_line_ = true;  // the head's last byte is '\n'
};

}  // namespace sweep
