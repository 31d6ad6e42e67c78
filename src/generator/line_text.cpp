/*
 * Checks lines for well-formed UTF-8 and trims white space from both ends without copying.
 * Validation comes first: trimming takes sequence lengths from lead bytes and decodes without
 * checking the form again. Both work on unsigned bytes, since a plain char may be negative from
 * 0x80 up.
 */
#include "generator/line_text.hpp"

#include <cstdint>
#include <cstring>

namespace generator {
namespace {

// The top bit of each of eight bytes; a word with none of them set is pure ASCII, in either byte
// order.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

bool ascii_space(unsigned char b) noexcept { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

bool unicode_space(char32_t c) noexcept {
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the multi-byte sequence of `len` bytes at `p` (already validated).
char32_t decode(const unsigned char* p, std::size_t len) noexcept {
  // The shift leaves the lead byte's payload bits: for length 3 the mask is 0x0F, so E3 80 80
  // gives 3, then 0xC0, then 0x3000.
  char32_t c = p[0] & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

}  // namespace

bool valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Event lines are almost entirely ASCII: skip eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      // p stays at the start of this word; the code below steps over its ASCII bytes one by one
      // until it meets the multi-byte lead.
      if ((word & kHighBits) != 0) break;
      p += 8;
    }
    if (p == end) break;
    unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms; they fail in the last
    // branch, as does a stray continuation byte.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // `need` excludes the lead: a three-byte form with two bytes left gives 2 <= 2 and fails
    // before p[1] or p[2] is read.
    if (static_cast<std::size_t>(end - p) <= need) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= need; ++i)
      if (!is_continuation(p[i])) return false;
    p += need + 1;
  }
  return true;
}

std::string_view trim_white_space(std::string_view s) noexcept {
  const auto* data = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end) {
    unsigned char b = data[begin];
    if (ascii_space(b)) {
      ++begin;
      continue;
    }
    if (b < 0x80) break;
    std::size_t len = sequence_length(b);
    if (len > end - begin || !unicode_space(decode(data + begin, len))) break;
    begin += len;
  }
  while (end > begin) {
    unsigned char b = data[end - 1];
    if (ascii_space(b)) {
      --end;
      continue;
    }
    if (b < 0x80) break;
    // Walks back to the lead byte: for a line ending in E2 80 89 it stops at E2, decodes U+2009
    // and cuts all three bytes. It cannot pass `begin`, which lies on a character boundary.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(data[start])) --start;
    if (!unicode_space(decode(data + start, end - start))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace generator
