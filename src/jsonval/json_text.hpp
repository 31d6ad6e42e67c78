#pragma once
// The program's one JSON text writer. Every JSON text the program writes goes
// through here: members sorted by key bytes at every level, integers as plain
// digits, reals in shortest round-trip form with ".0" on whole values and the
// exponent form outside 1e-5 <= |x| < 1e16, non-finite reals as null, and the
// fixed string escapes. Boost.JSON's own serializer follows none of these.
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace jsonval {

// Compact form: no whitespace anywhere.
std::string to_compact(const boost::json::value& v);
void append_compact(std::string& out, const boost::json::value& v);

// Two-space indented form (the constants document); no trailing newline.
std::string to_indented(const boost::json::value& v);

// Building blocks, exposed for texts assembled by hand and for tests.
void append_real(std::string& out, double x);
void append_string(std::string& out, std::string_view s);
// The escaped characters of a string without its quotes, for a string
// written in pieces.
void append_string_content(std::string& out, std::string_view s);

// Makes `s` safe to show on a terminal, for every text written to standard
// error (never for output records): C0 controls as the JSON string rules
// escape them, DEL, C1 controls and bidirectional controls as \uXXXX, and
// each byte that is not part of well-formed UTF-8 as \xNN. No surrounding
// quotes; quotes and backslashes are left alone. Keeps a diagnostic line on
// one line whatever text it quotes.
std::string escape_controls(std::string_view s);

}  // namespace jsonval
