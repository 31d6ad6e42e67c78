#include "corpus/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace corpus {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock takes an int length; whole 3-byte groups per call keep
  // the padding at the very end.
  constexpr std::size_t chunk_bytes = 3 * (std::size_t{1} << 20);
  const std::size_t total = (bytes.size() + 2) / 3 * 4;
  std::string out(total + 1, '\0');  // one more for the zero each call writes
  std::size_t written = 0;
  for (std::size_t pos = 0; pos < bytes.size(); pos += chunk_bytes) {
    const std::size_t n = std::min(chunk_bytes, bytes.size() - pos);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written), bytes.data() + pos,
                        static_cast<int>(n)));
  }
  out.resize(total);
  return out;
}

}  // namespace corpus
