#pragma once
// A small in-memory corpus: 1000 distinct prompts and, for the sampled
// policy, 1000 distinct output lengths.
#include <memory>
#include <string>

#include "corpus/corpus.hpp"

namespace test_corpus {

inline std::unique_ptr<corpus::Corpus> make(suite::v2::LoadProfile profile, bool sampled = false,
                                            std::uint32_t (*length_of)(std::uint32_t) = nullptr) {
  auto c = std::make_unique<corpus::Corpus>();
  c->version = "bench-v2:test@0000000000000000";
  c->profile = profile;
  // The sessions carry no tag here: session i is "prompt i", and text 1000
  // ("first prompt") is the file's first prompt as the probe sends it.
  c->texts.emplace_back("first prompt");
  for (std::uint32_t i = 0; i < 1000; ++i) {
    c->texts.emplace_back("prompt " + std::to_string(i));
    c->sessions.push_back({"", i + 1});
  }
  if (sampled) {
    c->sampled = true;
    c->output_lens.emplace();
    for (std::uint32_t i = 0; i < 1000; ++i)
      c->output_lens->push_back(length_of ? length_of(i) : 16 + i);
  }
  return c;
}

}  // namespace test_corpus
