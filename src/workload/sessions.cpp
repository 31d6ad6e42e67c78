/*
 * Each session seeds its own generator from its index, so plans can be made in whatever order and
 * still come out alike; the shared prompt texts are made separately and matched to a plan by
 * index.
 */
#include "workload/sessions.hpp"

#include <algorithm>

#include "suite/v2/rng.hpp"
#include "workload/synthetic_text.hpp"

namespace workload {
namespace {

// A whole number from low to high, both included.
std::uint32_t draw_between(suite::v2::rng::Mulberry32& rng, std::uint32_t low, std::uint32_t high) {
  // From 2 to 4 the span is 3, so a draw of 0.5 gives 2 + 1 = 3; the min keeps a rounded-up
  // product from passing high.
  const auto span = static_cast<double>(high - low + 1);
  return low + std::min(high - low, static_cast<std::uint32_t>(rng.next() * span));
}

}  // namespace

SessionPlan plan_session(const job::Sessions& block, const corpus::Corpus& corpus,
                         std::uint64_t index) {
  namespace rng = suite::v2::rng;
  rng::Mulberry32 draw(
      rng::mix_index(static_cast<std::uint32_t>(index), suite::v2::suite_seed ^ 0x5E551015u));
  SessionPlan plan;
  // The order of draws is part of the plan: a draw added or moved here shifts the values after it.
  plan.system_prompt = draw_between(draw, 0, block.system_prompts - 1);
  const std::uint32_t turns = draw_between(draw, block.turns_min, block.turns_max);
  // An empty corpus counts as one text, so texts - 1 stays 0 rather than wrapping.
  const auto texts = static_cast<std::uint32_t>(std::max<std::size_t>(corpus.texts.size(), 1));
  const auto& lens = corpus.output_lens;
  plan.turns.reserve(turns);
  for (std::uint32_t t = 0; t < turns; ++t) {
    TurnPlan turn;
    turn.text = draw_between(draw, 0, texts - 1);
    turn.max_tokens =
        lens && !lens->empty()
            ? (*lens)[draw_between(draw, 0, static_cast<std::uint32_t>(lens->size() - 1))]
            : suite::v2::fixed_output_len(corpus.profile);
    turn.think_s = block.think_min_s + draw.next() * (block.think_max_s - block.think_min_s);
    plan.turns.push_back(turn);
  }
  return plan;
}

std::vector<std::string> system_prompts(const job::Sessions& block) {
  std::vector<std::string> out;
  if (block.system_prompt_tokens == 0) return out;
  out.resize(block.system_prompts);
  for (std::uint32_t k = 0; k < block.system_prompts; ++k) {
    out[k] = "You are assistant " + std::to_string(k) + ".";
    append_words(out[k], TextKind::SystemPrompt, k, block.system_prompt_tokens);
  }
  return out;
}

}  // namespace workload
