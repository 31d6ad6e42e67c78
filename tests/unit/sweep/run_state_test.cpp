#include "sweep/plan/run_state.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using enum sweep::RunState;

// The texts are the store's and the users': each state has its own, and
// only those are read back.
TEST(RunState, EachStateHasOneTextAndOnlyThoseAreRead) {
  std::set<std::string> texts;
  for (const auto s : sweep::all_run_states) {
    const std::string text(sweep::to_text(s));
    EXPECT_TRUE(texts.insert(text).second) << text;
    EXPECT_EQ(sweep::parse_run_state(text), s);
  }
  EXPECT_EQ(texts, (std::set<std::string>{"running", "ok", "disqualified", "dominated", "failed",
                                          "engine_failed", "invalid", "interrupted", "cancelled"}));
  for (const char* other : {"", "OK", "<script>", "running "})
    EXPECT_FALSE(sweep::parse_run_state(other)) << other;
}

TEST(RunState, OnlyAVerdictOrARecordedFailureIsFinal) {
  for (const auto s : sweep::all_run_states)
    EXPECT_EQ(sweep::is_final(s), s != Running && s != Interrupted && s != Cancelled)
        << sweep::to_text(s);
}

// A running row ends once, in any other state; no other change is made.
TEST(RunState, ARunningRowEndsOnceAndNothingElseChanges) {
  for (const auto from : sweep::all_run_states)
    for (const auto to : sweep::all_run_states) {
      const auto moved = sweep::transition(from, to);
      EXPECT_EQ(moved.has_value(), from == Running && to != Running)
          << sweep::to_text(from) << " -> " << sweep::to_text(to);
      if (moved) {
        EXPECT_EQ(*moved, to);
      }
    }
  EXPECT_EQ(sweep::transition(Ok, Failed).error(), "a ok run cannot become failed");
}

}  // namespace
