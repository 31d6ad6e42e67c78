#include "sweep/command_output.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// A command that writes far more than is kept still runs to its end (its pipe
// is drained) and what is kept stops at the bound.
TEST(CommandOutput, KeepsAtMostTheBoundOfAStreamAndDrainsTheRest) {
  const auto r = sweep::command_output(
      {"sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; echo done >&2"}, 20,
      1 << 20);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), std::size_t{1} << 20);
  EXPECT_EQ(r.err.size(), std::size_t{1} << 20);
}

TEST(CommandOutput, ACommandThatNeverStopsPrintingIsEndedAtItsTimeLimit) {
  const auto started = std::chrono::steady_clock::now();
  const auto r = sweep::command_output({"yes"}, 1, 4096);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.wait_status, -1);
  EXPECT_EQ(r.out.size(), 4096u);
  EXPECT_EQ(r.err, "(no answer within 1 s)");
}

}  // namespace
