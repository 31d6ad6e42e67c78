#include "report/html_escape.hpp"

#include "text/utf8.hpp"

namespace report {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the bidirectional control encoded at text[i], 0 when there is
// none: U+061C, U+200E-U+200F, U+202A-U+202E and U+2066-U+2069.
std::size_t bidi_control_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  if (byte(0) == 0xD8 && byte(1) == 0x9C) return 2;
  if (byte(0) != 0xE2) return 0;
  const auto b1 = byte(1), b2 = byte(2);
  if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return 3;
  if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;
  return 0;
}

}  // namespace

std::string html_escape(std::string_view raw) {
  // Well-formed first, so that a byte sequence is a character where a
  // browser decodes one.
  const std::string text = text::lossy_utf8(raw);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto u = static_cast<unsigned char>(ch);
    if (const auto bidi = bidi_control_at(text, i); bidi > 0) {
      out += replacement;
      i += bidi - 1;
      continue;
    }
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if ((u < 0x20 && ch != '\t' && ch != '\n') || u == 0x7f)
          out += replacement;
        else
          out += ch;
    }
  }
  return out;
}

}  // namespace report
