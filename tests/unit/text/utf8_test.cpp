#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace text {
namespace {

struct Utf8Case {
  std::string text;
  std::optional<std::size_t> bad_at;
};

TEST(FirstInvalidUtf8, RejectsMalformedSequences) {
  const std::vector<Utf8Case> cases = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"\xF4\x8F\xBF\xBF", std::nullopt},  // U+10FFFF
      {"ab\xFF", 2},
      {"\xC0\xAF", 0},          // overlong "/"
      {"\xE0\x80\xAF", 0},      // overlong
      {"x\xED\xA0\x80", 1},     // surrogate U+D800
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"ok\xE2\x82", 2},        // truncated at the end
      {"\xE2\x28\xA1", 0},      // bad continuation
      {"a\x80", 1},             // lone continuation
      {"0123456789abcdef\xFF", 16},  // found after the eight-byte ASCII skips
  };
  for (const auto& c : cases) EXPECT_EQ(first_invalid_utf8(c.text), c.bad_at) << c.text;
}

TEST(TrimWhiteSpace, TrimsWhiteSpacePropertyOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  {}\t", "{}"},
      {"\xC2\xA0{}\xE3\x80\x80", "{}"},              // NBSP, ideographic space
      {"\xC2\x85\xE2\x80\xA8{}\xE2\x80\x89", "{}"},  // NEL, line separator, thin space
      {"\xE2\x80\x8B{}", "\xE2\x80\x8B{}"},          // zero-width space is not white space
      {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},          // nor is a byte-order mark
      {"a \xC3\xA9", "a \xC3\xA9"},
      {" \x0B\x0C ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubsequenceOnce) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},              // truncated three-byte sequence
      {"\xF0\x9F\x98", r},          // truncated four-byte sequence
      {"\xC0\xAF", r + r},          // overlong: neither byte starts a sequence
      {"\xED\xA0\x80", r + r + r},  // surrogate
      {"\xE2\x82"
       "x",
       r + "x"},
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace text
