#pragma once
// The prompt corpus of one run: 1000 session-tagged prompts, optional sampled
// output lengths, the images each request carries and the fingerprinted version
// text.
#include <atomic>
#include <boost/json/string.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/bench_error.hpp"
#include "suite/v2/suite.hpp"

namespace corpus {

// One of the session prompts: its tag line, then one of the corpus's texts.
// Sessions share the texts, so a large prompt is held once however often it
// is sent.
struct SessionPrompt {
  std::string head;        // "Session <tag>. "
  std::uint32_t text = 0;  // index into Corpus::texts
};

// A prompt as two pieces that are sent as one text.
struct PromptText {
  std::string_view head;
  std::string_view text;
  std::size_t size() const { return head.size() + text.size(); }
};

struct Corpus {
  std::string version;  // "bench-v2:<profile>[+sampled-s20260711]@<hash16>"
  // The file's prompts in order, untagged; only those a session uses (the
  // first 1000) are kept.
  std::vector<boost::json::string> texts;
  std::vector<SessionPrompt> sessions;                    // exactly 1000 once loaded
  std::optional<std::vector<std::uint32_t>> output_lens;  // sampled policy only
  std::optional<suite::v2::ImageSpec> image;              // vision only
  mutable std::atomic<std::uint64_t> image_counter{0};    // advanced once per image-bearing request
  bool sampled = false;
  suite::v2::LoadProfile profile = suite::v2::LoadProfile::Balanced;

  // The first prompt of the file, untagged: the probe's prompt.
  std::string_view first_prompt() const;
  // Session prompt k (0 <= k < sessions.size()).
  PromptText session_prompt(std::size_t k) const;
  // The mean size of the session prompts in bytes, 0 without any.
  double mean_prompt_bytes() const;
  // The mean output length requested: of the sampled lengths, else the
  // profile's fixed one.
  double mean_output_len() const;

  // Takes `count` consecutive image numbers for as many requests and returns
  // the first; a point takes its requests' numbers at once, so that request i
  // gets number first + i whatever order its workers send them in.
  std::uint64_t take_image_numbers(std::uint64_t count) const;
  // The image data URLs of image-bearing request number k (empty when the
  // profile carries no images).
  error::Result<std::vector<std::string>> image_urls(std::uint64_t k) const;
  // The same for the next number: image_urls(take_image_numbers(1)).
  error::Result<std::vector<std::string>> next_image_urls() const;
};

// The session prompts over `text_count` texts: session k uses text k modulo
// text_count.
std::vector<SessionPrompt> session_prompts(std::size_t text_count);

}  // namespace corpus
