/*
 * Checks how text is cut into trimmed, non-blank lines that remember their position in the file.
 */
#include "corpus/text_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace corpus {
namespace {

TEST(NonEmptyLines, SplitsOnLineFeedAndSkipsBlankLines) {
  // The expected views point at string literals, and each input string outlives the lines compared
  // with it. Trimming also covers the ideographic space (E3 80 80).
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n  \r\n\ta\n \xE3\x80\x80 \n", {"a"}},
      {"a\rb\n", {"a\rb"}},  // a lone carriage return does not end a line
      {"  x  \n", {"x"}},
      {"\xEF\xBB\xBF{}\n", {"{}"}},                        // a leading byte-order mark
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", {"\xEF\xBB\xBF{}"}},  // only one
      {"a\n\xEF\xBB\xBF"
       "b",
       {"a",
        "\xEF\xBB\xBF"
        "b"}},  // only at the start
  };
  for (const auto& [text, lines] : cases) {
    std::vector<std::string_view> got;
    for (const TextLine& line : non_empty_lines(text)) got.push_back(line.text);
    EXPECT_EQ(got, lines) << text;
  }
}

TEST(NonEmptyLines, KnowsWhereEachLineIsInTheFile) {
  const std::string text =
      "\xEF\xBB\xBF a\r\n\n \t\r\n\t\tb c \n\xE3\x80\x80"
      "d";
  const std::vector<TextLine> want = {{"a", 1, 1}, {"b c", 4, 2}, {"d", 5, 3}};
  EXPECT_EQ(non_empty_lines(text), want);
}

}  // namespace
}  // namespace corpus
