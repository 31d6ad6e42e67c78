/*
 * Writes Boost.JSON values as text and, separately, makes arbitrary text fit to show on a
 * terminal. The public compact and indented writers all enter append_value at level 0; it recurses
 * through arrays and objects and hands strings, keys and reals to the append functions, which are
 * also public. escape_controls is a second path that walks UTF-8 sequences and shares only the
 * control escapes and the hex digits with the first. No state is kept between calls, and the
 * append functions add to `out` without clearing it.
 */
#include "jsonval/json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "text/utf8.hpp"

namespace jsonval {
namespace {

namespace json = boost::json;

constexpr char hex[] = "0123456789abcdef";

// A control character as JSON writes it: its short escape where JSON has
// one, else \uXXXX.
void append_control_escape(std::string& out, char32_t c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    default:
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
  }
}

void append_uint(std::string& out, std::uint64_t v) {
  // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error code is not checked.
  std::array<char, 24> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), res.ptr);
}

void append_int(std::string& out, std::int64_t v) {
  std::array<char, 24> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), res.ptr);
}

// Members of an object in ascending byte order of their keys. Boost.JSON's
// object keeps one member per key (the last assignment), so no ties remain.
std::vector<const json::key_value_pair*> sorted_members(const json::object& o) {
  // The pointers refer into `o`, so the result is usable only while the object lives and is not
  // modified.
  std::vector<const json::key_value_pair*> members;
  members.reserve(o.size());
  for (const auto& kv : o) members.push_back(&kv);
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
    return a->key() < b->key();  // string_view compares bytes as unsigned chars
  });
  return members;
}

void append_indent(std::string& out, int level) {
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// `level` is the depth of the value itself: children are indented one step deeper and the closing
// bracket returns to `level`. It has no effect in compact form. The recursion goes as deep as the
// value is nested.
void append_value(std::string& out, const json::value& v, int level, bool indented) {
  switch (v.kind()) {
    case json::kind::null:
      out += "null";
      return;
    case json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case json::kind::int64:
      append_int(out, v.get_int64());
      return;
    case json::kind::uint64:
      append_uint(out, v.get_uint64());
      return;
    case json::kind::double_:
      append_real(out, v.get_double());
      return;
    case json::kind::string:
      append_string(out, v.get_string());
      return;
    case json::kind::array: {
      const auto& a = v.get_array();
      // An empty container stays on one line in the indented form too; the code below would split
      // its brackets over two lines.
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : a) {
        if (!first) out += ',';
        first = false;
        if (indented) {
          out += '\n';
          append_indent(out, level + 1);
        }
        append_value(out, e, level + 1, indented);
      }
      if (indented) {
        out += '\n';
        append_indent(out, level);
      }
      out += ']';
      return;
    }
    case json::kind::object: {
      const auto& o = v.get_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      // Sorting here, at each object on the way down, makes the text independent of the order in
      // which members were inserted.
      for (const auto* kv : sorted_members(o)) {
        if (!first) out += ',';
        first = false;
        if (indented) {
          out += '\n';
          append_indent(out, level + 1);
        }
        append_string(out, kv->key());
        out += indented ? ": " : ":";
        append_value(out, kv->value(), level + 1, indented);
      }
      if (indented) {
        out += '\n';
        append_indent(out, level);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void append_real(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  // Negative zero also compares equal to 0.0, so signbit is what keeps its sign in the text.
  if (x == 0.0) {
    out += std::signbit(x) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  std::array<char, 40> buf{};
  // The longest shortest-form double has 24 characters, so the buffer is ample. 1234.5 arrives as
  // "1.2345e+03" and is split below into the digits "12345" and the exponent 3.
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  // The copy gives atoi the terminating null that a view into the buffer lacks; atoi accepts the
  // leading '+' or '-'.
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string digits;
  digits.reserve(mantissa.size());
  for (char c : mantissa)
    if (c != '.') digits += c;

  if (negative) out += '-';
  // The exponent alone picks the form: 1e-5 is written 0.00001, while 1e16 has exponent 16 and is
  // written 1e+16.
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      auto int_len = static_cast<std::size_t>(exponent) + 1;
      // The digits end before the decimal point does. For 1500 they are "15" with int_len 4, so
      // two zeros are added and the result is 1500.0.
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        // For 1234.5 the first four digits go before the point and "5" after it.
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      out += "0.";
      // 0.00012 has the digits "12" and exponent -4, so three zeros go between the point and the
      // digits.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  // Exponent form drops the point when there is one digit and does not pad the exponent: 1e-7,
  // 1.5e+300.
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  append_int(out, std::abs(exponent));
}

void append_string(std::string& out, std::string_view s) {
  out += '"';
  append_string_content(out, s);
  out += '"';
}

void append_string_content(std::string& out, std::string_view s) {
  // Runs of characters that need no escape are copied whole: prompts can be
  // megabytes long.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text is copied as it is and not validated here.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    // The next run starts after the escaped byte. With a"b, the quote at index 1 flushes "a", and
    // "b" is left for the append after the loop.
    run = i + 1;
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else
      append_control_escape(out, c);
  }
  // Writes what follows the last escape, or the whole string when nothing needed one.
  out.append(s.data() + run, s.size() - run);
}

namespace {

// Characters a terminal acts on instead of showing: C0 and DEL, the C1
// controls (CSI and OSC among them) and the bidirectional embeddings,
// overrides and isolates, which reorder what is shown around them.
bool acts_on_terminal(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
std::size_t sequence_at(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  // The length is only a guess from the lead byte; a stray continuation byte also gets 2 and is
  // left for valid_utf8 to refuse. The size test comes first so that a sequence cut off by the end
  // of the text gives 0.
  const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (i + len > s.size() || !text::valid_utf8(s.substr(i, len))) return 0;
  return len;
}

// Expects a sequence that sequence_at has accepted; it checks nothing itself.
char32_t decode(std::string_view seq) {
  const auto lead = static_cast<unsigned char>(seq[0]);
  if (seq.size() == 1) return lead;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // E2 80 AE gives 0x2, then 0x80, then 0x202E.
  char32_t c = lead & (0x7F >> seq.size());
  for (std::size_t k = 1; k < seq.size(); ++k)
    c = (c << 6) | (static_cast<unsigned char>(seq[k]) & 0x3F);
  return c;
}

}  // namespace

std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = sequence_at(s, i);
    // Only one byte is consumed, so valid characters right after a broken sequence are still read
    // as themselves.
    if (len == 0) {  // a byte that is not UTF-8 is shown as its value
      const auto b = static_cast<unsigned char>(s[i++]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
      continue;
    }
    const std::string_view seq = s.substr(i, len);
    i += len;
    const char32_t c = decode(seq);
    if (acts_on_terminal(c))
      append_control_escape(out, c);
    else
      out += seq;
  }
  return out;
}

void append_compact(std::string& out, const boost::json::value& v) {
  append_value(out, v, 0, false);
}

std::string to_compact(const boost::json::value& v) {
  std::string out;
  append_compact(out, v);
  return out;
}

std::string to_indented(const boost::json::value& v) {
  std::string out;
  append_value(out, v, 0, true);
  return out;
}

}  // namespace jsonval
