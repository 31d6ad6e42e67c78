/*
 * Checks that synthetic session workloads are repeatable and stay inside their configured limits.
 * Plans are made from a block, a corpus and a session number, so making one twice must give the
 * same result. System prompts and the word generator are held to the same rule: equal inputs give
 * equal text, different keys give different text.
 */
#include "workload/sessions.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "workload/synthetic_text.hpp"

namespace workload {
namespace {

// Gives fifty texts and three output lengths, so a plan's text index must be below 50 and its
// max_tokens must be 10, 20 or 30.
void fill(corpus::Corpus& c) {
  for (int i = 0; i < 50; ++i) c.texts.emplace_back("text " + std::to_string(i));
  c.output_lens = std::vector<std::uint32_t>{10, 20, 30};
}

TEST(Sessions, ThePlanIsSeededAndWithinTheBlock) {
  const job::Sessions block{.sessions = 200,
                            .turns_min = 2,
                            .turns_max = 5,
                            .system_prompts = 3,
                            .think_min_s = 0.5,
                            .think_max_s = 1.5};
  corpus::Corpus corpus;
  fill(corpus);
  std::set<std::uint32_t> prompts_used, turn_counts;
  for (std::uint64_t s = 0; s < block.sessions; ++s) {
    // The plan is made twice from the same inputs; a hidden random state or a dependence on
    // earlier calls would make the two differ.
    const SessionPlan plan = plan_session(block, corpus, s);
    const SessionPlan again = plan_session(block, corpus, s);
    ASSERT_EQ(plan.turns.size(), again.turns.size());
    EXPECT_EQ(plan.system_prompt, again.system_prompt);
    prompts_used.insert(plan.system_prompt);
    turn_counts.insert(static_cast<std::uint32_t>(plan.turns.size()));
    for (std::size_t t = 0; t < plan.turns.size(); ++t) {
      EXPECT_EQ(plan.turns[t].text, again.turns[t].text);
      EXPECT_LT(plan.turns[t].text, corpus.texts.size());
      EXPECT_TRUE(plan.turns[t].max_tokens == 10 || plan.turns[t].max_tokens == 20 ||
                  plan.turns[t].max_tokens == 30);
      EXPECT_GE(plan.turns[t].think_s, 0.5);
      EXPECT_LE(plan.turns[t].think_s, 1.5);
    }
  }
  // Equality with the full set checks two things at once: nothing falls outside the range, and 200
  // sessions reach every value, including both ends of the turn range.
  EXPECT_EQ(prompts_used, (std::set<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(turn_counts, (std::set<std::uint32_t>{2, 3, 4, 5}));
}

TEST(Sessions, SystemPromptsAreExactlyAsManyDistinctTextsOfTheirLength) {
  const job::Sessions block{.system_prompts = 4, .system_prompt_tokens = 100};
  const auto prompts = system_prompts(block);
  ASSERT_EQ(prompts.size(), 4u);
  EXPECT_EQ(std::set<std::string>(prompts.begin(), prompts.end()).size(), 4u);
  for (const auto& p : prompts) {
    // Words are counted by their spaces, and up to four more than the 100 requested are accepted.
    std::size_t words = 0;
    for (char c : p) words += c == ' ';
    EXPECT_GE(words, 100u);
    EXPECT_LE(words, 104u);
  }
  EXPECT_EQ(system_prompts(block), prompts) << "the same on every run";
  // A length of zero gives no prompts at all, rather than a list of empty strings.
  EXPECT_TRUE(system_prompts({.system_prompt_tokens = 0}).empty());
}

TEST(SyntheticText, TheSameKeyGivesTheSameWordsAndALongerTextExtendsAShorterOne) {
  std::string a, b, c, d;
  append_words(a, TextKind::TraceBlock, 42, 50);
  append_words(b, TextKind::TraceBlock, 42, 20);
  append_words(c, TextKind::TraceBlock, 43, 50);
  append_words(d, TextKind::SystemPrompt, 42, 50);
  // Asking for 20 words must give the start of what 50 words give, so the length cannot influence
  // which words are picked. The kind counts as part of the key: 42 as a system prompt differs from
  // 42 as a trace block.
  EXPECT_TRUE(a.starts_with(b));
  EXPECT_NE(a, c);
  EXPECT_NE(a, d);
  for (char ch : a) EXPECT_TRUE(ch == ' ' || (ch >= 'a' && ch <= 'z')) << "safe in JSON as is";
}

}  // namespace
}  // namespace workload
