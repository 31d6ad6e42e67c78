/*
 * Pairs every session head with a text by index, so prompts are assembled as views on demand and
 * the averages walk sessions, not texts.
 */
#include "corpus/corpus.hpp"

#include "suite/v2/rng.hpp"

namespace corpus {

namespace v2 = suite::v2;

std::vector<SessionPrompt> session_prompts(std::size_t text_count) {
  std::vector<SessionPrompt> sessions;
  // Without texts the modulo below would divide by zero.
  if (text_count == 0) return sessions;
  sessions.reserve(v2::corpus_conversations);
  for (std::uint32_t k = 0; k < v2::corpus_conversations; ++k) {
    sessions.push_back({"Session " + v2::rng::session_tag(k, v2::suite_seed) + ". ",
                        static_cast<std::uint32_t>(k % text_count)});
  }
  return sessions;
}

std::string_view Corpus::first_prompt() const {
  return texts.empty() ? std::string_view() : std::string_view(texts.front());
}

// The views point into this corpus and end with it; k is not checked.
PromptText Corpus::session_prompt(std::size_t k) const {
  const SessionPrompt& s = sessions[k];
  return {s.head, texts[s.text]};
}

double Corpus::mean_prompt_bytes() const {
  if (sessions.empty()) return 0;
  double bytes = 0;
  for (std::size_t k = 0; k < sessions.size(); ++k)
    bytes += static_cast<double>(session_prompt(k).size());
  return bytes / static_cast<double>(sessions.size());
}

double Corpus::mean_output_len() const {
  // An empty list falls back too, which keeps the division below from being 0/0.
  if (!output_lens || output_lens->empty()) return suite::v2::fixed_output_len(profile);
  double sum = 0;
  for (auto len : *output_lens) sum += len;
  return sum / static_cast<double>(output_lens->size());
}

std::uint64_t Corpus::take_image_numbers(std::uint64_t count) const {
  // fetch_add returns the value before the addition: at 5, a count of 3 returns 5 and leaves 8, so
  // concurrent callers get separate ranges.
  return image ? image_counter.fetch_add(count) : 0;
}

error::Result<std::vector<std::string>> Corpus::next_image_urls() const {
  return image_urls(take_image_numbers(1));
}

}  // namespace corpus
