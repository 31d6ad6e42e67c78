#pragma once
// Synthetic colour-gradient pictures for image-bearing requests.
#include <cstdint>
#include <vector>

#include "error/bench_error.hpp"

namespace corpus {

// The seed of image number `index` of a run.
std::uint32_t image_seed(std::uint32_t index);

// One 8-bit RGB PNG whose pixel (x, y) is ((s0 + x), (s3 + y), (s2 + x + y))
// mod 256, with s0, s2, s3 bytes 0, 2 and 3 of the seed.
error::Result<std::vector<std::uint8_t>> synthetic_gradient_png(std::uint32_t width,
                                                                std::uint32_t height,
                                                                std::uint32_t seed);

}  // namespace corpus
