/*
 * Checks that a corpus hands out synthetic pictures as base64 PNG data URLs, numbered across calls
 * by its image counter. The tests turn each URL back into bytes, decode the PNG and read the seed
 * from the top-left pixel, which tells which picture index was drawn. The counter moves by one per
 * call rather than per picture, so the expected indices follow from its value and the pictures per
 * request.
 */
#include "corpus/corpus.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "corpus/images.hpp"
#include "unit/corpus/png_decode.hpp"

namespace corpus {
namespace {

constexpr std::string_view prefix = "data:image/png;base64,";

std::vector<std::uint8_t> url_bytes(const std::string& url) {
  EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  const std::string b64 = url.substr(prefix.size());
  // Base64 gives 3 bytes for every 4 characters; the extra byte keeps the buffer non-empty for an
  // empty payload.
  std::vector<std::uint8_t> out(b64.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  EXPECT_GE(n, 0);
  // EVP_DecodeBlock keeps the zero bytes that padding stands for.
  std::size_t len = static_cast<std::size_t>(n);
  // For example, "QQ==" decodes to 3 bytes, of which only the first is data.
  if (b64.ends_with("=="))
    len -= 2;
  else if (b64.ends_with("="))
    len -= 1;
  out.resize(len);
  return out;
}

// The seed the picture of `url` was drawn with, read back from its pixel (0, 0)
// (bits 8..15 of a seed do not show in the picture).
std::uint32_t seed_shown(const std::string& url) {
  const auto img = testing::decode_png(url_bytes(url));
  // Bits 8..15 are set here (0xBE), while visible() clears them, so a failed decode cannot equal
  // an expected seed.
  if (!img) return 0xDEADBEEF;
  const auto p = img->at(0, 0);
  // Undoes the gradient at its origin: pixel {214, 159, 2} gives 0x9F0200D6, which is seed
  // 0x9F025ED6 without bits 8..15.
  return std::uint32_t{p.g} << 24 | std::uint32_t{p.b} << 16 | p.r;
}

std::uint32_t visible(std::uint32_t seed) { return seed & 0xFFFF00FFu; }

TEST(NextImageUrls, SuiteVisionPicturesInBuildOrder) {
  Corpus corpus;
  corpus.image = suite::v2::ImageSpec{1, 336, 336};
  const auto first = corpus.next_image_urls();
  const auto second = corpus.next_image_urls();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(first->size(), 1u);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_NE((*first)[0], (*second)[0]);
  EXPECT_EQ(corpus.image_counter.load(), 2u);

  const auto img0 = testing::decode_png(url_bytes((*first)[0]));
  const auto img1 = testing::decode_png(url_bytes((*second)[0]));
  ASSERT_TRUE(img0.has_value());
  ASSERT_TRUE(img1.has_value());
  EXPECT_EQ(img0->width, 336u);
  EXPECT_EQ(img0->height, 336u);
  EXPECT_EQ(img0->at(0, 0), (testing::Rgb{214, 159, 2}));
  EXPECT_EQ(img0->at(1, 0), (testing::Rgb{215, 159, 3}));
  EXPECT_EQ(img0->at(0, 1), (testing::Rgb{214, 160, 3}));
  EXPECT_EQ(img1->at(0, 0), (testing::Rgb{5, 61, 91}));
  // A sparse grid keeps this quick; 5 * 67 = 335, so the last row is still sampled.
  for (std::uint32_t y = 0; y < 336; y += 67)
    for (std::uint32_t x = 0; x < 336; x += 13)
      ASSERT_EQ(img1->at(x, y), testing::expected_pixel(0x3D5BD405u, x, y));
}

TEST(NextImageUrls, WithoutImagesIsEmptyAndLeavesCounter) {
  Corpus corpus;
  const auto urls = corpus.next_image_urls();
  ASSERT_TRUE(urls.has_value());
  EXPECT_TRUE(urls->empty());
  EXPECT_EQ(corpus.image_counter.load(), 0u);
}

struct IndexCase {
  std::uint64_t counter;
  std::uint32_t count;
  std::vector<std::uint32_t> indices;
};

// Slot i of call k shows picture k * count + i, so counter 3 with two pictures gives 6 and 7.
TEST(NextImageUrls, ImageIndicesPerRequest) {
  const std::vector<IndexCase> cases = {
      {0, 2, {0, 1}},
      {3, 2, {6, 7}},
      {0x100000000ull, 1, {0}},  // low 32 bits of the index
      // k * count + i saturates at 2^64 - 1 before the low bits are taken.
      {0x8000000000000000ull, 2, {0xFFFFFFFFu, 0xFFFFFFFFu}},
      {0xFFFFFFFFFFFFFFFFull, 1, {0xFFFFFFFFu}},
  };
  for (const auto& c : cases) {
    Corpus corpus;
    // A tiny picture is enough, since only pixel (0, 0) is read.
    corpus.image = suite::v2::ImageSpec{c.count, 4, 2};
    corpus.image_counter = c.counter;
    const auto urls = corpus.next_image_urls();
    ASSERT_TRUE(urls.has_value());
    ASSERT_EQ(urls->size(), c.indices.size());
    for (std::size_t i = 0; i < urls->size(); ++i)
      EXPECT_EQ(seed_shown((*urls)[i]), visible(image_seed(c.indices[i])))
          << "counter " << c.counter << " slot " << i;
    // Unsigned arithmetic wraps, so the last case expects the counter to go back to 0.
    EXPECT_EQ(corpus.image_counter.load(), c.counter + 1);
  }
}

// A zero dimension fails the whole call with the encoder's error instead of a partial list, yet
// the call still uses up its counter value.
TEST(NextImageUrls, FailedPictureEndsTheCall) {
  Corpus corpus;
  corpus.image = suite::v2::ImageSpec{2, 0, 4};
  const auto urls = corpus.next_image_urls();
  ASSERT_FALSE(urls.has_value());
  EXPECT_TRUE(urls.error().payload.starts_with("encode vision PNG header: "));
  EXPECT_EQ(corpus.image_counter.load(), 1u);
}

TEST(NextImageUrls, ConcurrentCallersNeverShareAnIndex) {
  Corpus corpus;
  corpus.image = suite::v2::ImageSpec{1, 8, 8};
  constexpr int kThreads = 4, kCalls = 25;
  // One list per thread, sized beforehand, lets each thread append without a lock.
  std::vector<std::vector<std::string>> got(kThreads);
  {
    // The jthreads join when this block closes, so the lists are complete before they are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCalls; ++i) got[t].push_back(corpus.next_image_urls()->at(0));
      });
  }
  // The 100 calls must show indices 0 to 99; a repeated index would leave another one missing from
  // the set.
  std::set<std::uint32_t> seeds;
  for (const auto& list : got)
    for (const auto& url : list) seeds.insert(seed_shown(url));
  std::set<std::uint32_t> expected;
  for (std::uint32_t k = 0; k < kThreads * kCalls; ++k) expected.insert(visible(image_seed(k)));
  EXPECT_EQ(seeds, expected);
  EXPECT_EQ(corpus.image_counter.load(), std::uint64_t{kThreads * kCalls});
}

}  // namespace
}  // namespace corpus
