#pragma once
// The prompt corpus of one run: 1000 session-tagged prompts, optional sampled
// output lengths, the images each request carries and the fingerprinted version
// text.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/bench_error.hpp"
#include "suite/v2/suite.hpp"

namespace corpus {

struct Corpus {
  std::string version;               // "bench-v2:<profile>[+sampled-s20260711]@<hash16>"
  std::vector<std::string> prompts;  // exactly 1000, session-tagged
  std::string first_prompt;          // untagged; the probe's prompt
  std::optional<std::vector<std::uint32_t>> output_lens;  // sampled policy only
  std::optional<suite::v2::ImageSpec> image;              // vision only
  mutable std::atomic<std::uint64_t> image_counter{0};    // advanced once per image-bearing request
  bool sampled = false;
  suite::v2::LoadProfile profile = suite::v2::LoadProfile::Balanced;

  // The image data URLs for one request (empty when the profile carries no
  // images); each call takes the next image index.
  error::Result<std::vector<std::string>> next_image_urls() const;
};

// Loads the profile's corpus file from the first candidate directory that holds it.
error::Result<Corpus> load(suite::v2::LoadProfile profile,
                           std::optional<suite::v2::Objective> objective,
                           const std::optional<std::string>& corpus_dir);

}  // namespace corpus
