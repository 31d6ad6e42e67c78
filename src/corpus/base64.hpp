#pragma once
// Standard padded Base64 (RFC 4648 alphabet with "+" and "/").
#include <cstdint>
#include <span>
#include <string>

namespace corpus {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace corpus
