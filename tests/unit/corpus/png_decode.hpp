#pragma once
// Test helper: decodes PNG bytes to 8-bit RGB with libpng, independently of
// the encoder's settings.
#include <png.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace corpus::testing {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // RGB rows, top to bottom
  Rgb at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 3;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
  }
};

inline std::optional<DecodedImage> decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  DecodedImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

// The gradient every picture of `seed` must show.
inline Rgb expected_pixel(std::uint32_t seed, std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>((seed & 0xFF) + x), static_cast<std::uint8_t>((seed >> 24) + y),
          static_cast<std::uint8_t>(((seed >> 16) & 0xFF) + x + y)};
}

}  // namespace corpus::testing
