#pragma once
// Independent, deliberately plain readings of the text rules the fuzz targets
// check the program against: UTF-8 well-formedness and Unicode white space.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fuzz_ref {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// The code point starting at s[i], or nothing when the bytes there are not a
// well-formed sequence (overlong, surrogate, above U+10FFFF, truncated).
inline std::optional<Decoded> decode(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return Decoded{c, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

inline bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode(s, i);
    if (!d) return false;
    i += d->len;
  }
  return true;
}

inline bool white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// `s` (valid UTF-8) without leading and trailing white space.
inline std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto d = decode(s, begin);
    if (!d || !white_space(d->cp)) break;
    begin += d->len;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    auto d = decode(s, i);
    if (!d) return s.substr(begin);
    i += d->len;
    if (!white_space(d->cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace fuzz_ref
