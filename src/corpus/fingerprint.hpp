#pragma once
// The corpus version text that names exactly what a run sends.
#include <optional>
#include <string>
#include <string_view>

#include "suite/v2/suite.hpp"

namespace corpus {

// Names the synthetic-image generator inside the fingerprint.
inline constexpr std::string_view image_generator_tag = "images:gradient-rgb-v1";

// "bench-v2:<profile>[+sampled-s<seed>]@<hash16>".
std::string version_text(suite::v2::LoadProfile profile, bool sampled, std::string_view hash16);

}  // namespace corpus
