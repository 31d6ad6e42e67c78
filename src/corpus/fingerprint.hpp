#pragma once
// The corpus version text that names exactly what a run sends.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/corpus.hpp"
#include "suite/v2/suite.hpp"

namespace corpus {

// Names the synthetic-image generator inside the fingerprint.
inline constexpr std::string_view image_generator_tag = "images:gradient-rgb-v1";

// "bench-v2:<profile>[+sampled-s<seed>]@<hash16>".
std::string version_text(suite::v2::LoadProfile profile, bool sampled, std::string_view hash16);

// 16 hex digits: the first 8 bytes of the SHA-256 over the session prompts
// (each head, its text and a zero byte), lengths and image tag.
std::string corpus_hash16_with_images(std::span<const SessionPrompt> sessions,
                                      std::span<const boost::json::string> texts,
                                      const std::optional<std::vector<std::uint32_t>>& output_lens,
                                      const std::optional<suite::v2::ImageSpec>& image);

}  // namespace corpus
