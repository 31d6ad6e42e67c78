#pragma once
// Text of an error body that may hold anything, cut at any byte.
#include <string>
#include <string_view>

namespace generator {

// `bytes` as UTF-8 with every maximal invalid subsequence replaced by one
// U+FFFD, as the Unicode recommended practice describes.
std::string lossy_utf8(std::string_view bytes);

}  // namespace generator
