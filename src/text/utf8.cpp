/*
 * One classifier, sequence_length(), decides what well-formed UTF-8 is; the validity check stops
 * at the first negative answer, while the lossy copy turns it into a replacement character and
 * steps on. Trimming skips that check and relies on valid input, decoding characters from both
 * ends until one is not white space.
 */
#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace text {
namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at s[i], or minus the length of its
// maximal invalid prefix.
int sequence_length(const unsigned char* s, std::size_t size, std::size_t i) noexcept {
  const unsigned char b0 = s[i];
  if (b0 < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2; a stray continuation
  // byte or F5 and above falls through to -1.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return -1;
  }
  // k counts the bytes accepted before the failing one: E2 82 at the end of the text gives -2, so
  // both bytes are treated as one error, while E0 80 gives -1 and the 80 is looked at afresh.
  for (int k = 1; k <= need; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(k);
    if (at >= size) return -k;
    const unsigned char b = s[at];
    if (k == 1 ? (b < lo || b > hi) : !is_continuation(b)) return -k;
  }
  return need + 1;
}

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

char32_t decode(const unsigned char* p, std::size_t len) noexcept {
  // The mask keeps the lead's payload bits: for C2 A0, 0x7F >> 2 is 0x1F, which leaves 2, and 2 <<
  // 6 plus 0x20 gives 0xA0.
  char32_t c = p[0] & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

std::size_t lead_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Event lines are mostly ASCII: skip eight such bytes at a time.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      // The test finds a high bit in whichever byte holds it, so byte order does not matter.
      if ((word & high_bits) != 0) break;
      i += 8;
    }
    if (i == n) break;
    const int len = sequence_length(p, n, i);
    if (len < 0) return i;
    i += static_cast<std::size_t>(len);
  }
  return std::nullopt;
}

std::string_view trim_white_space(std::string_view s) noexcept {
  const auto* data = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end) {
    const unsigned char b = data[begin];
    if (ascii_space(b)) {
      ++begin;
      continue;
    }
    if (b < 0x80) break;
    const std::size_t len = lead_length(b);
    // The length test comes first so that decode() stays inside the view.
    if (len > end - begin || !unicode_space(decode(data + begin, len))) break;
    begin += len;
  }
  while (end > begin) {
    const unsigned char b = data[end - 1];
    if (ascii_space(b)) {
      --end;
      continue;
    }
    if (b < 0x80) break;
    // Walks back over at most three continuation bytes to the lead: for E3 80 80 it stops at E3
    // with a length of 3.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(data[start]) && end - start < 4) --start;
    if (!unicode_space(decode(data + start, end - start))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string lossy_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int n = sequence_length(p, bytes.size(), i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(replacement);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace text
