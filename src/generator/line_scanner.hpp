#pragma once
// Cuts arriving bytes into lines. Complete lines are handed over as views
// into the chunk (or, for a line that began in an earlier chunk, into the
// buffer), so only an incomplete tail is ever copied.
#include <cstddef>
#include <string>
#include <string_view>

namespace generator {

// A tail longer than this is dropped: such an event is lost and its later
// bytes are read as lines of their own.
inline constexpr std::size_t max_line_tail = 65536;

// Appends `chunk` to `buffer`, calls on_line(std::string_view) for every
// complete line (without its '\n') and keeps the incomplete tail in `buffer`.
template <class OnLine>
void scan_lines(std::string& buffer, std::string_view chunk, OnLine&& on_line) {
  std::size_t pos = 0;
  if (!buffer.empty()) {
    std::size_t lf = chunk.find('\n');
    if (lf == std::string_view::npos) {
      buffer.append(chunk);
      if (buffer.size() > max_line_tail) buffer.clear();
      return;
    }
    buffer.append(chunk.substr(0, lf));
    on_line(std::string_view(buffer));
    buffer.clear();
    pos = lf + 1;
  }
  for (std::size_t lf; (lf = chunk.find('\n', pos)) != std::string_view::npos; pos = lf + 1)
    on_line(chunk.substr(pos, lf - pos));
  std::string_view tail = chunk.substr(pos);
  if (tail.size() <= max_line_tail) buffer.assign(tail);
}

}  // namespace generator
