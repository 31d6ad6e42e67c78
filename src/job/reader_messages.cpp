/*
 * Words the reader's errors: where a fault lies, what value was found, and what the grammar
 * expected there. The parser supplies little more than an offset, so describe_syntax and
 * describe_eof rebuild the context from the text before it and the brackets still open. They test
 * for an open string first, since brackets and commas inside one have no structural meaning.
 */
#include "job/reader_messages.hpp"

#include <algorithm>

#include "jsonval/json_text.hpp"

namespace job::reader {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_number_char(char c) {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

struct StringState {
  bool inside = false;
  bool after_backslash = false;
};

// Whether byte `end` lies inside a string literal. The bytes before a fault
// are valid JSON, so a plain scan of quotes and escapes is exact.
StringState string_state(std::string_view text, std::size_t end) {
  StringState st;
  for (std::size_t i = 0; i < end && i < text.size(); ++i) {
    const char c = text[i];
    if (!st.inside) {
      st.inside = c == '"';
    } else if (st.after_backslash) {
      st.after_backslash = false;
    } else if (c == '\\') {
      st.after_backslash = true;
    } else if (c == '"') {
      st.inside = false;
    }
  }
  return st;
}

// The last non-blank byte before `end`, or 0.
char previous_token(std::string_view text, std::size_t end) {
  std::size_t i = std::min(end, text.size());
  while (i > 0 && is_ws(text[i - 1])) --i;
  return i > 0 ? text[i - 1] : '\0';
}

// A fault inside a number that has not ended yet ("-x", "1.}", "01").
bool inside_number(std::string_view text, std::size_t stop) {
  // Walks back to where the number would start. In "-x" and "1.}" the last byte taken is no digit,
  // so the number is unfinished; in "01" another digit follows where none may. stop must be a
  // valid index, because text[stop] is read below.
  std::size_t begin = stop;
  while (begin > 0 && is_number_char(text[begin - 1])) --begin;
  if (begin == stop) return false;
  const char first = text[begin];
  if (first != '-' && !is_digit(first)) return false;
  if (begin > 0 && is_alnum(text[begin - 1])) return false;
  const char last = text[stop - 1];
  const char b = text[stop];
  return !is_digit(last) || is_digit(b) || b == '.' || b == 'e' || b == 'E';
}

// A byte t, f or n could begin true, false or null, so the word is at fault rather than a value
// being absent.
std::string expected_value(char b) {
  return b == 't' || b == 'f' || b == 'n' ? "expected ident" : "expected value";
}

}  // namespace

std::string position_suffix(std::string_view text, std::size_t stop) {
  std::size_t line = 1;
  std::size_t column = 1;
  if (!text.empty()) {
    stop = std::min(stop, text.size() - 1);
    const std::size_t nl = stop == 0 ? std::string_view::npos : text.rfind('\n', stop - 1);
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    line += static_cast<std::size_t>(std::count(text.begin(), text.begin() + line_start, '\n'));
    // UTF-8 continuation bytes do not start a character.
    column += static_cast<std::size_t>(
        std::count_if(text.begin() + line_start, text.begin() + stop,
                      [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string found_string(std::string_view s) {
  std::string out = "string \"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (u >= 0x10) out += hex[u >> 4];
          out += hex[u & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string found_integer(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }

std::string found_float(double v) {
  std::string out = "floating point `";
  jsonval::append_real(out, v);
  out += '`';
  return out;
}

std::string found_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

std::string describe_syntax(std::string_view text, std::size_t stop, std::string_view open,
                            bool after_key) {
  if (stop >= text.size()) return describe_eof(text, open);
  const char b = text[stop];
  if (const StringState st = string_state(text, stop); st.inside) {
    if (static_cast<unsigned char>(b) < 0x20)
      return "control character (\\u0000-\\u001F) found while parsing a string";
    if (st.after_backslash) return "invalid escape";
    return "invalid unicode code point";
  }
  // Comes before the bracket cases, which would otherwise blame a missing comma for a broken
  // number.
  if (inside_number(text, stop)) return "invalid number";
  const char q = previous_token(text, stop);
  const char c = open.empty() ? '\0' : open.back();
  if (c == '{') {
    // A comma right before the closing brace, as in {"a":1,}, is a trailing comma; anything else
    // here stands where a key should.
    if (q == '{' || q == ',')
      return b == '}' && q == ',' ? "trailing comma" : "key must be a string";
    if (q == ':') return expected_value(b);
    // Both {"a" 1} and {"a":"b" 1} stop after a closing quote; after_key shows that only the first
    // lacks its colon.
    return after_key ? "expected `:`" : "expected `,` or `}`";
  }
  if (c == '[') {
    if (q == '[' || q == ',') return b == ']' && q == ',' ? "trailing comma" : expected_value(b);
    return "expected `,` or `]`";
  }
  return expected_value(b);
}

// The last token tells what was due: [1, and {"a": lack a value, while [1 and {"a" leave the
// container itself unfinished. A comma in an object still counts as the object, because a key
// would come next.
std::string describe_eof(std::string_view text, std::string_view open) {
  if (string_state(text, text.size()).inside) return "EOF while parsing a string";
  if (open.empty()) return "EOF while parsing a value";
  const char q = previous_token(text, text.size());
  if (open.back() == '{')
    return q == ':' ? "EOF while parsing a value" : "EOF while parsing an object";
  return q == ',' ? "EOF while parsing a value" : "EOF while parsing a list";
}

}  // namespace job::reader
