#include "jsonval/json_text.hpp"

#include <gtest/gtest.h>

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
    if (std::isfinite(c.value)) {
      double back = 0.0;
      std::from_chars(out.data(), out.data() + out.size(), back);
      EXPECT_EQ(back, c.value) << out;
    }
  }
}

TEST(JsonText, IntegersStayIntegers) {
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

TEST(JsonText, IndentedForm) {
  json::object o{{"b", json::array{1, 2.0}},
                 {"a", json::object{}},
                 {"c", json::array{}},
                 {"d", json::object{{"x", "y"}}}};
  EXPECT_EQ(jsonval::to_indented(o),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2.0\n  ],\n  \"c\": [],\n  \"d\": {\n"
            "    \"x\": \"y\"\n  }\n}");
}

TEST(JsonText, EscapeControlsKeepsADiagnosticOnOneLine) {
  EXPECT_EQ(jsonval::escape_controls("a\nb\x1b[31m\"c\\"), "a\\nb\\u001b[31m\"c\\");
}

}  // namespace
