/*
 * Checks that StreamMask replaces secrets with *** in text that arrives in pieces. Each add
 * returns what can already be let out, and flush gives up the held tail, so the output is whole
 * only after flush.
 */
#include "sweep/supervise/stream_mask.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StreamMask, FindsTheSecretHoweverTheStreamIsSplit) {
  const std::string secret = "sk-abc\"123";
  const std::string text = "key=sk-abc\"123 again {\"k\":\"sk-abc\\\"123\"} sk-ab end sk-abc\"123";
  const std::string want = "key=*** again {\"k\":\"***\"} sk-ab end ***";
  std::vector<std::string> secrets{"sk-abc\\\"123", secret};
  // Every split point, and every second split point with it.
  for (std::size_t a = 0; a <= text.size(); ++a) {
    for (std::size_t b = a; b <= text.size(); b += 7) {
      sweep::StreamMask mask(secrets);
      std::string out = mask.add(text.substr(0, a));
      out += mask.add(text.substr(a, b - a));
      out += mask.add(text.substr(b));
      out += mask.flush();
      ASSERT_EQ(out, want) << a << " " << b;
    }
  }
}

TEST(StreamMask, WithoutSecretsHoldsNothingBack) {
  sweep::StreamMask mask({""});
  EXPECT_EQ(mask.add("partial line"), "partial line");
  EXPECT_EQ(mask.flush(), "");
}

}  // namespace
