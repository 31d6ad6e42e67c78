/*
 * Checks which keys may go into an Authorization field and what is written for a null or empty
 * key.
 */
#include "http/api_key.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(ApiKey, BearerFieldOnlyForAKeyThatFitsAHeader) {
  EXPECT_EQ(authorization_field_for("sk-abc_123"), "Authorization: Bearer sk-abc_123\r\n");
  EXPECT_EQ(authorization_field_for(std::nullopt), "");
  EXPECT_EQ(authorization_field_for(""), "");
  EXPECT_TRUE(fits_a_header("sk-proj-AZaz09._~+/="));
  using namespace std::string_view_literals;
  // The sv suffix keeps a\0b at three bytes; a plain literal would end at the NUL.
  for (std::string_view bad : {"a b"sv, "a\r\nX-Injected: 1"sv, "a\0b"sv, "\x7f"sv})
    EXPECT_FALSE(fits_a_header(bad)) << bad;
}

}  // namespace
}  // namespace http
