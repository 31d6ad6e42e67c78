/*
 * Makes the synthetic PNG pictures belonging to number k as base64 data URLs, or an empty list
 * when the corpus has no image spec.
 */
#include <limits>

#include "corpus/base64.hpp"
#include "corpus/corpus.hpp"
#include "corpus/images.hpp"

namespace corpus {

error::Result<std::vector<std::string>> Corpus::image_urls(std::uint64_t k) const {
  std::vector<std::string> urls;
  if (!image) return urls;
  urls.reserve(image->count);
  for (std::uint32_t i = 0; i < image->count; ++i) {
    // With a count of 3, k = 2 gives images 6, 7 and 8. A product or sum past 64 bits becomes the
    // largest value instead of wrapping.
    std::uint64_t index = 0;
    if (__builtin_mul_overflow(k, std::uint64_t{image->count}, &index) ||
        __builtin_add_overflow(index, std::uint64_t{i}, &index))
      index = std::numeric_limits<std::uint64_t>::max();
    auto png = synthetic_gradient_png(image->width, image->height,
                                      image_seed(static_cast<std::uint32_t>(index)));
    if (!png) return std::unexpected(std::move(png.error()));
    urls.push_back("data:image/png;base64," + base64_encode(*png));
  }
  return urls;
}

}  // namespace corpus
