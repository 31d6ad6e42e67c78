/*
 * Pins down the exact text of the JSON writer and of the escaping meant for diagnostics. Expected
 * strings are compared whole, so key order, number form and spacing all count. The two paths treat
 * characters differently: the writer escapes quotes, backslashes and C0 controls and leaves the
 * rest, while escape_controls rewrites control, bidi and invalid bytes but leaves quotes and
 * backslashes alone.
 */
#include "jsonval/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

namespace json = boost::json;

struct RealCase {
  double value;
  const char* text;
};

TEST(JsonText, RealsFollowTheNumberRules) {
  // Nonzero magnitudes from 0.00001 to just under 1e16 come out in plain notation here, the others
  // with an exponent: 0.000001 becomes 1e-6. In plain notation a whole value keeps its .0, so it
  // still reads as a real.
  const RealCase cases[] = {
      {100.0, "100.0"},
      {0.25, "0.25"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e16, "1e+16"},
      {2.5e20, "2.5e+20"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456789012345.67, "123456789012345.67"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.2345e-7, "1.2345e-7"},
      {-3e300, "-3e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    jsonval::append_real(out, c.value);
    EXPECT_EQ(out, c.text) << "value " << c.value;
    // NaN and the infinities are written as null, which has no number to read back. -0.0 equals
    // 0.0 in this comparison, so its sign is checked by the text alone.
    if (std::isfinite(c.value)) {
      double back = 0.0;
      std::from_chars(out.data(), out.data() + out.size(), back);
      EXPECT_EQ(back, c.value) << out;
    }
  }
}

TEST(JsonText, IntegersStayIntegers) {
  // c and d are the ends of the unsigned and signed 64-bit ranges. Going through double would turn
  // 18446744073709551615 into 18446744073709551616.
  json::object o{{"a", 0},
                 {"b", -7},
                 {"c", std::uint64_t{18446744073709551615ull}},
                 {"d", std::int64_t{-9223372036854775807 - 1}}};
  EXPECT_EQ(jsonval::to_compact(o),
            R"({"a":0,"b":-7,"c":18446744073709551615,"d":-9223372036854775808})");
}

TEST(JsonText, StringEscapes) {
  std::string s = "q\" b\\ / \n\r\t\b\f";
  s += '\x01';
  s += '\x1f';
  s += "\x7f é";
  EXPECT_EQ(jsonval::to_compact(json::value(s)),
            "\"q\\\" b\\\\ / \\n\\r\\t\\b\\f\\u0001\\u001f\x7f é\"");
}

// Byte order puts B (0x42) before a (0x61) before b, and the sorting also reaches objects held
// inside arrays.
TEST(JsonText, MembersSortedByKeyBytesAtEveryLevel) {
  json::object inner;
  inner["b"] = 1;
  inner["B"] = 2;
  inner["a"] = json::array{json::object{{"z", true}, {"y", nullptr}}};
  json::object outer;
  outer["\xc3\xa9"] = 1;  // bytes above ASCII sort last
  outer["z"] = std::move(inner);
  outer["a"] = 1;
  outer["a"] = 2;  // the last value wins
  EXPECT_EQ(jsonval::to_compact(outer),
            "{\"a\":2,\"z\":{\"B\":2,\"a\":[{\"y\":null,\"z\":true}],\"b\":1},\"\xc3\xa9\":1}");
}

// Empty containers stay on one line, and no newline follows the last brace.
TEST(JsonText, IndentedForm) {
  json::object o{{"b", json::array{1, 2.0}},
                 {"a", json::object{}},
                 {"c", json::array{}},
                 {"d", json::object{{"x", "y"}}}};
  EXPECT_EQ(jsonval::to_indented(o),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2.0\n  ],\n  \"c\": [],\n  \"d\": {\n"
            "    \"x\": \"y\"\n  }\n}");
}

TEST(JsonText, EscapeControlsKeepsADiagnosticOnOneLineAndInert) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"C0", "a\nb\x1b[31m\"c\\", "a\\nb\\u001b[31m\"c\\"},
      {"DEL",
       "a\x7f"
       "b",
       "a\\u007fb"},
      {"C1 CSI and OSC",
       "\xC2\x9B"
       "2J\xC2\x9D"
       "0;x\xC2\x9C",
       "\\u009b2J\\u009d0;x\\u009c"},
      {"first and last C1", "\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
      {"bidi overrides and isolates",
       "a\xE2\x80\xAE"
       "b\xE2\x81\xA6"
       "c\xE2\x81\xA9",
       "a\\u202eb\\u2066c\\u2069"},
      {"printable non-ASCII stays", "caf\xC3\xA9 \xC2\xA0\xE2\x80\xAF\xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xC2\xA0\xE2\x80\xAF\xF0\x9F\x98\x80"},
      {"invalid bytes",
       "a\xFF"
       "b\xC3",
       "a\\xffb\\xc3"},
      {"raw C1 byte",
       "\x9B"
       "31m",
       "\\x9b31m"},
      {"truncated sequence",
       "\xE2\x80"
       "A",
       "\\xe2\\x80A"},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonval::escape_controls(c.in), c.want) << c.name;
}

// DEL, U+009B and U+202E need no escape in JSON, so data passes through the writer unchanged.
TEST(JsonText, OutputStringsKeepC1AndBidiCharactersAsThemselves) {
  std::string out;
  jsonval::append_string(out, "\x7f\xC2\x9B\xE2\x80\xAE");
  EXPECT_EQ(out, "\"\x7f\xC2\x9B\xE2\x80\xAE\"");
}

}  // namespace
