/*
 * Tests the text table that sweep::status_table builds from recipes and their run rows: a header,
 * then a line for each recipe. Positions are compared with those of the header's words, counted in
 * characters, so most checks do not depend on fixed widths.
 */
#include "sweep/store/run_rows.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The character (not byte) where `word` begins in `line`.
std::size_t column_of(const std::string& line, const std::string& word) {
  const auto at = line.find(word);
  std::size_t chars = 0;
  // UTF-8 continuation bytes have 10 as their top two bits and are skipped, so the 8 bytes of the
  // third name below count as 6 characters. If the word is missing, the result is the length of
  // the whole line.
  for (std::size_t i = 0; i < at && i < line.size(); ++i)
    chars += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  return chars;
}

// Names that grow when escaped, or hold characters of several bytes, keep
// the columns straight; bars keep three significant figures.
TEST(StatusTable, ColumnsLineUpWhateverTheNamesAndBarsKeepTheirFigures) {
  const std::vector<sweep::Recipe> recipes{
      {"plain", {}, {}}, {"esc\x1b[31mred", {}, {}}, {"\xc3\xbcml\xc3\xa4ut", {}, {}}};
  std::vector<sweep::RunRow> rows(3);
  // At three significant figures 0.78 gains a zero, while 14133.88 is rounded to 14134 and keeps
  // its whole digits.
  const char* columns[] = {R"({"itl_p50_ms":0.78})", R"({"itl_p50_ms":0.85})",
                           R"({"itl_p50_ms":14133.88})"};
  for (std::size_t i = 0; i < 3; ++i) {
    rows[i].benchmark_id = static_cast<std::int64_t>(i + 1);
    rows[i].recipe = recipes[i].name;
    rows[i].state = sweep::RunState::Ok;
    rows[i].objective = "interactive";
    rows[i].columns = columns[i];
    rows[i].started_at = "2026-07-11T09:30:00Z";
    rows[i].ended_at = "2026-07-11T09:31:00Z";
  }
  const auto lines = lines_of(sweep::status_table(recipes, rows));
  ASSERT_EQ(lines.size(), 4u);
  // The one escape byte is printed as six characters, so the column width has to come from the
  // escaped name.
  EXPECT_TRUE(lines[2].starts_with("esc\\u001b[31mred  ")) << lines[2];
  const std::size_t state = column_of(lines[0], "state");
  const std::size_t wall = column_of(lines[0], "wall s");
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(column_of(lines[i], "ok"), state) << lines[i];
    EXPECT_EQ(column_of(lines[i], "60.0"), wall) << lines[i];
  }
  EXPECT_NE(lines[1].find("itl_p50_ms 0.780 "), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("itl_p50_ms 0.850 "), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("itl_p50_ms 14134 "), std::string::npos) << lines[3];
}

TEST(StatusTable, ARecipeWithoutRowsIsPending) {
  // With no rows at all the recipe still gets its line, with dashes where a row would supply
  // values.
  const auto lines = lines_of(sweep::status_table({{"a", {}, {}}}, {}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "a       pending  -    -   -   -");
}

}  // namespace
