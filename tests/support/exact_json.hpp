#pragma once
// Reading JSON exactly. Boost.JSON 1.81 may land a decimal one unit off the
// nearest double, which would make a byte-for-byte re-rendering of a correct
// record fail; reals are therefore converted from their text here.
#include <boost/json/value.hpp>
#include <optional>
#include <string_view>

namespace test_support {

// The one JSON value that is all of `text`, else absent.
std::optional<boost::json::value> parse_exact(std::string_view text);

// A JSON number as a double, whether written as an integer or a real; throws
// on anything else.
double number(const boost::json::value& v);

}  // namespace test_support
