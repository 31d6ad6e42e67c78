#include "corpus/images.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/corpus/png_decode.hpp"

namespace corpus {
namespace {

using testing::decode_png;
using testing::expected_pixel;
using testing::Rgb;

TEST(ImageSeed, MixesIndexWithSuiteSeed) {
  EXPECT_EQ(image_seed(0), 0x9F025ED6u);
  EXPECT_EQ(image_seed(1), 0x3D5BD405u);
}

struct PixelCase {
  std::uint32_t seed;
  std::uint32_t x, y;
  Rgb rgb;
};

TEST(SyntheticGradientPng, KnownPixels) {
  const std::vector<PixelCase> cases = {
      {0x9F025ED6u, 0, 0, {214, 159, 2}},
      {0x9F025ED6u, 1, 0, {215, 159, 3}},
      {0x9F025ED6u, 0, 1, {214, 160, 3}},
      {0x9F025ED6u, 42, 0, {0, 159, 44}},  // red wraps at 256
      {0x9F025ED6u, 335, 335, {37, 238, 160}},
      {0x3D5BD405u, 0, 0, {5, 61, 91}},
  };
  for (const auto& c : cases) {
    const auto png = synthetic_gradient_png(336, 336, c.seed);
    ASSERT_TRUE(png.has_value()) << png.error().payload;
    const auto img = decode_png(*png);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->at(c.x, c.y), c.rgb) << "seed " << c.seed << " at " << c.x << "," << c.y;
  }
}

TEST(SyntheticGradientPng, WholePictureIsTheGradient) {
  // Odd sizes and a seed whose bits 8..15 are set (they must not matter).
  for (const auto& [w, h, seed] :
       std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
           {336, 336, 0x9F025ED6u}, {1, 1, 0}, {300, 7, 0xFFFFFFFFu}, {5, 260, 0x12345678u}}) {
    const auto png = synthetic_gradient_png(w, h, seed);
    ASSERT_TRUE(png.has_value()) << png.error().payload;
    const auto img = decode_png(*png);
    ASSERT_TRUE(img.has_value());
    ASSERT_EQ(img->width, w);
    ASSERT_EQ(img->height, h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        ASSERT_EQ(img->at(x, y), expected_pixel(seed, x, y)) << x << "," << y;
  }
  EXPECT_EQ(*synthetic_gradient_png(4, 4, 0x0000FF00u), *synthetic_gradient_png(4, 4, 0));
}

TEST(SyntheticGradientPng, HeaderIsRgb8NotInterlaced) {
  const auto png = synthetic_gradient_png(336, 336, 0x9F025ED6u);
  ASSERT_TRUE(png.has_value());
  // Signature, then the IHDR chunk: length, type, width, height, depth,
  // colour type, compression, filter, interlace.
  const std::vector<std::uint8_t> head(png->begin(), png->begin() + 29);
  const std::vector<std::uint8_t> expected = {0x89, 'P', 'N', 'G',  0x0D, 0x0A, 0x1A, 0x0A, 0, 0,
                                              0,    13,  'I', 'H',  'D',  'R',  0,    0,    1, 0x50,
                                              0,    0,   1,   0x50, 8,    2,    0,    0,    0};
  EXPECT_EQ(head, expected);
}

TEST(SyntheticGradientPng, BadDimensionsAreCorpusErrors) {
  const auto overflow = synthetic_gradient_png(0xFFFFFFFFu, 0xFFFFFFFFu, 1);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error(), error::BenchError::corpus("vision image dimensions overflow"));

  // Zero sizes and widths beyond what PNG allows are refused by the encoder's
  // header check, with its own description after the prefix.
  const std::string prefix = "encode vision PNG header: ";
  for (const auto& [w, h] :
       std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 336}, {336, 0}, {0x80000000u, 1}}) {
    ::testing::internal::CaptureStderr();
    const auto png = synthetic_gradient_png(w, h, 1);
    // The encoder's own message travels in the error, never to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(png.has_value()) << w << "x" << h;
    EXPECT_EQ(png.error().kind, error::ErrorKind::Corpus);
    EXPECT_TRUE(png.error().payload.starts_with(prefix)) << png.error().payload;
    EXPECT_GT(png.error().payload.size(), prefix.size()) << png.error().payload;
  }
}

}  // namespace
}  // namespace corpus
