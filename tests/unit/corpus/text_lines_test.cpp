#include "corpus/text_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corpus {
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
  };
  for (const auto& c : cases) EXPECT_EQ(first_invalid_utf8(c.text), c.bad_at) << c.text;
}

TEST(TrimUnicodeSpace, TrimsWhiteSpacePropertyOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  {}\t", "{}"},
      {"\xC2\xA0{}\xE3\x80\x80", "{}"},              // NBSP, ideographic space
      {"\xC2\x85\xE2\x80\xA8{}\xE2\x80\x89", "{}"},  // NEL, line separator, thin space
      {"\xE2\x80\x8B{}", "\xE2\x80\x8B{}"},          // zero-width space is not white space
      {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},          // nor is a byte-order mark
      {"a \xC3\xA9", "a \xC3\xA9"},
      {" \x0B\x0C ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_space(in), out) << in;
}

TEST(NonEmptyLines, SplitsOnLineFeedAndSkipsBlankLines) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n  \r\n\ta\n \xE3\x80\x80 \n", {"a"}},
      {"a\rb\n", {"a\rb"}},  // a lone carriage return does not end a line
      {"  x  \n", {"x"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(non_empty_lines(text), lines) << text;
}

}  // namespace
}  // namespace corpus
