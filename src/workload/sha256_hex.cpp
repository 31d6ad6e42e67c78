/*
 * Hashes the bytes in one OpenSSL call and writes two hex digits per digest byte, high half first,
 * so 32 bytes become 64 digits.
 */
#include "workload/sha256_hex.hpp"

#include <openssl/evp.h>

#include <array>

namespace workload {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace workload
