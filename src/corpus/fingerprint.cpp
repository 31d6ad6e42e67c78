/*
 * Condenses what a run sends into a short hash and builds the version text around it.
 * corpus_hash16_with_images feeds sessions, output lengths and image settings to one SHA-256 in a
 * fixed order, and version_text joins the result to the suite, profile and seed. Changing the
 * bytes fed in, or their order, gives an unchanged corpus a new version.
 */
#include "corpus/fingerprint.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>

#include "corpus/corpus.hpp"

namespace corpus {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  void update(std::string_view s) { update(s.data(), s.size()); }
  void byte(std::uint8_t b) { update(&b, 1); }
  void u32_le(std::uint32_t v) {
    // Spelled out byte by byte so the hash is the same on hosts of either byte order: 0x01020304
    // is fed as 04 03 02 01.
    const std::array<std::uint8_t, 4> b = {
        static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
        static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    update(b.data(), b.size());
  }
  // Ends the hash: the context takes no further updates after this.
  std::array<std::uint8_t, 32> finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len);
    return digest;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
};

}  // namespace

std::string corpus_hash16_with_images(std::span<const SessionPrompt> sessions,
                                      std::span<const boost::json::string> texts,
                                      const std::optional<std::vector<std::uint32_t>>& output_lens,
                                      const std::optional<suite::v2::ImageSpec>& image) {
  Sha256 sha;
  for (const auto& s : sessions) {
    sha.update(s.head);
    // s.text indexes texts with no range check, so the sessions must have been made for this list
    // of prompts.
    sha.update(texts[s.text]);
    sha.byte(0);
  }
  // An optional section is fed only when present, behind its own marker byte (1 or 2), so a corpus
  // with neither hashes its sessions alone.
  if (output_lens) {
    sha.byte(1);
    sha.update("lens");
    sha.byte(1);
    for (const std::uint32_t len : *output_lens) sha.u32_le(len);
  }
  if (image) {
    sha.byte(2);
    sha.update(image_generator_tag);
    sha.byte(2);
    sha.u32_le(image->count);
    sha.u32_le(image->width);
    sha.u32_le(image->height);
    // image_seed mixes suite_seed into the seed of a picture, so the pixels depend on it as well
    // as on the size.
    sha.u32_le(suite::v2::suite_seed);
  }
  const auto digest = sha.finish();
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < 8; ++i) {
    // High half first: byte 0xAB becomes "ab".
    hex.push_back(hex_digits[digest[i] >> 4]);
    hex.push_back(hex_digits[digest[i] & 0x0F]);
  }
  return hex;
}

std::string version_text(suite::v2::LoadProfile profile, bool sampled, std::string_view hash16) {
  std::string v(suite::v2::suite);
  v += ':';
  v += suite::v2::to_string(profile);
  if (sampled) v += "+sampled-s" + std::to_string(suite::v2::suite_seed);
  v += '@';
  v += hash16;
  return v;
}

}  // namespace corpus
