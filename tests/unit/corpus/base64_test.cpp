/*
 * Compares base64_encode with known texts for each padding length, then checks the size, ending
 * and line breaks of a long result.
 */
#include "corpus/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corpus {
namespace {

// Passes the size explicitly, so zero bytes inside the text are encoded too.
std::string encode(std::string_view s) {
  return base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(Base64, StandardAlphabetWithPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode(in), out);
}

TEST(Base64, LongInputHasNoLineBreaks) {
  // 3001 bytes make 1000 full groups of three and one byte over, hence 1001 groups of four
  // characters, the last one padded.
  const std::string in(3 * 1000 + 1, 'x');
  const std::string out = encode(in);
  EXPECT_EQ(out.size(), 4u * 1001);
  EXPECT_EQ(out.find('\n'), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 4), "eA==");
}

}  // namespace
}  // namespace corpus
