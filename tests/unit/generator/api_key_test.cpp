/*
 * Checks that a key becomes a Bearer header line when it is present, nonempty and free of spaces
 * and control characters.
 */
#include "generator/api_key.hpp"

#include <gtest/gtest.h>

namespace generator {
namespace {

TEST(ApiKey, BearerFieldOnlyForAKeyThatFitsAHeader) {
  EXPECT_EQ(authorization_field_for("sk-abc_123"), "Authorization: Bearer sk-abc_123\r\n");
  EXPECT_EQ(authorization_field_for(std::nullopt), "");
  EXPECT_EQ(authorization_field_for(""), "");
  EXPECT_TRUE(fits_a_header("sk-proj-AZaz09._~+/="));
  // The explicit length 3 keeps the embedded NUL, where a plain literal would end.
  for (std::string_view bad : {"a b", "a\r\nX-Injected: 1", std::string_view("a\0b", 3), "\x7f"})
    EXPECT_FALSE(fits_a_header(bad)) << bad;
}

}  // namespace
}  // namespace generator
