/*
 * Feeds output to sweep::LogBound in pieces and checks what it passes on and what it holds back.
 * add() returns the bytes that still belong to the head, and after_head(), called once the input
 * has ended, returns the last bytes, behind a marker if some were left out between the two.
 */
#include "sweep/supervise/log_bound.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  const char* what;
  std::size_t head, tail;
  std::vector<std::string> pieces;
  std::string want_head;
  std::string want_after;
};

class LogBoundCases : public testing::TestWithParam<Case> {};

TEST_P(LogBoundCases, KeepsTheHeadAsItComesAndTheLastBytesAfterAMarker) {
  const Case& c = GetParam();
  sweep::LogBound bound(c.head, c.tail);
  std::string head;
  for (const auto& p : c.pieces) head += bound.add(p);
  EXPECT_EQ(head, c.want_head);
  EXPECT_EQ(bound.after_head(), c.want_after);
}

// In gap_after_a_whole_line 11 bytes come in: 4 go to the head, the last 3 are kept, and "defg"
// makes the 4 left out. The marker starts with a newline only where the head stopped in the middle
// of a line.
INSTANTIATE_TEST_SUITE_P(
    Pieces, LogBoundCases,
    testing::Values(
        Case{"all_in_head", 8, 4, {"ab\n", "cd\n"}, "ab\ncd\n", ""},
        Case{"head_and_tail_no_gap", 4, 4, {"abc\n", "def"}, "abc\n", "def"},
        Case{"gap_after_a_whole_line",
             4,
             3,
             {"abc\nd", "efghij"},
             "abc\n",
             "[sweep] 4 bytes of the engine's output left out here; the last 3 follow\nhij"},
        Case{"gap_mid_line_starts_a_new_line",
             3,
             2,
             {"abcdefg"},
             "abc",
             "\n[sweep] 2 bytes of the engine's output left out here; the last 2 follow\nfg"},
        Case{"tail_wraps_over_many_pieces",
             1,
             5,
             {"0", "12", "345", "6789", "ab", "c"},
             "0",
             "\n[sweep] 7 bytes of the engine's output left out here; the last 5 follow\n89abc"},
        Case{"no_tail",
             2,
             0,
             {"abcd"},
             "ab",
             "\n[sweep] 2 bytes of the engine's output left out here; the last 0 follow\n"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(LogBound, AnEndlessOutputLeavesHeadPlusTail) {
  constexpr std::size_t mib = 1 << 20;
  sweep::LogBound bound(mib, mib);
  std::string piece(65536, 'x');
  constexpr int n = 256 * 16;  // 256 MiB
  std::size_t head = 0;
  for (int i = 0; i < n; ++i) {
    // The changing last letter shows which piece the tail ends with: 4095 % 26 is 13, so the final
    // byte must be 'n'.
    piece.back() = static_cast<char>('a' + i % 26);
    head += bound.add(piece).size();
  }
  EXPECT_EQ(head, mib);
  EXPECT_EQ(bound.left_out(), 256ULL * mib - 2 * mib);
  const std::string after = bound.after_head();
  ASSERT_GT(after.size(), mib);
  // 7 is the length of "follow\n", so what remains is the tail without its marker.
  EXPECT_EQ(after.size() - after.find("follow\n") - 7, mib);
  EXPECT_EQ(after.back(), static_cast<char>('a' + (n - 1) % 26));
}

}  // namespace
