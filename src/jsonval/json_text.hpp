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

// Escapes the control characters of `s` as the JSON string rules do, without
// surrounding quotes and leaving quotes and backslashes alone. Used to keep a
// diagnostic line on one line whatever text it quotes.
std::string escape_controls(std::string_view s);

}  // namespace jsonval
