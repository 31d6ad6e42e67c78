/*
 * Splits a byte stream into a head, handed back for the caller to write, and a ring that keeps the
 * newest bytes after it. Pieces go through add() in order; after_head() then gives what to write
 * behind the head. The count of bytes past the head tells both how much was lost and whether the
 * ring has wrapped.
 */
#include "sweep/supervise/log_bound.hpp"

#include <algorithm>

namespace sweep {

LogBound::LogBound(std::size_t head_bytes, std::size_t tail_bytes)
    : head_max_(head_bytes), ring_(tail_bytes) {}

std::string_view LogBound::add(std::string_view bytes) {
  // head_ never passes head_max_, so this cannot underflow.
  const std::size_t room = head_max_ - static_cast<std::size_t>(head_);
  const std::string_view head = bytes.substr(0, std::min(room, bytes.size()));
  head_ += head.size();
  if (!head.empty()) head_ends_line_ = head.back() == '\n';
  std::string_view rest = bytes.substr(head.size());
  beyond_ += rest.size();
  // Without a tail window the modulo below would divide by zero.
  if (ring_.empty()) return head;
  // Only the last ring-size bytes of this piece can stay.
  if (rest.size() > ring_.size()) rest = rest.substr(rest.size() - ring_.size());
  while (!rest.empty()) {
    // With a ring of 8 and ring_at_ 6, five bytes go in as 2 at the end and 3 at the start,
    // leaving ring_at_ 3.
    const std::size_t n = std::min(rest.size(), ring_.size() - ring_at_);
    std::copy_n(rest.data(), n, ring_.data() + ring_at_);
    ring_at_ = (ring_at_ + n) % ring_.size();
    rest.remove_prefix(n);
  }
  return head;
}

std::uint64_t LogBound::left_out() const {
  return beyond_ > ring_.size() ? beyond_ - ring_.size() : 0;
}

std::string LogBound::after_head() const {
  if (beyond_ == 0) return "";
  std::string out;
  if (left_out() > 0) {
    if (!head_ends_line_) out += '\n';
    out += "[sweep] " + std::to_string(left_out()) +
           " bytes of the engine's output left out here; the last " + std::to_string(ring_.size()) +
           " follow\n";
  }
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(beyond_, ring_.size()));
  // The window's oldest byte sits at ring_at_ once it has wrapped.
  const std::size_t from = kept < ring_.size() ? 0 : ring_at_;
  for (std::size_t i = 0; i < kept; ++i) out += ring_[(from + i) % ring_.size()];
  return out;
}

}  // namespace sweep
