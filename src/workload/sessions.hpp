#pragma once
// The plan of the sessions workload: which shared system prompt each
// conversation takes, how many turns it runs, each turn's user message,
// output length and think time. Pure and seeded: two runs plan alike.
#include <cstdint>
#include <string>
#include <vector>

#include "corpus/corpus.hpp"
#include "job/workload_block.hpp"

namespace workload {

struct TurnPlan {
  std::uint32_t text = 0;  // the user message: index into Corpus::texts
  std::uint32_t max_tokens = 0;
  double think_s = 0;  // the wait after this turn's answer
};

struct SessionPlan {
  std::uint32_t system_prompt = 0;  // index into the system prompts
  std::vector<TurnPlan> turns;      // at least one
};

// Session `index` of a point (every point plans the same sessions).
SessionPlan plan_session(const job::Sessions& block, const corpus::Corpus& corpus,
                         std::uint64_t index);

// The shared system prompts, about `system_prompt_tokens` words each; none
// when that is 0.
std::vector<std::string> system_prompts(const job::Sessions& block);

}  // namespace workload
