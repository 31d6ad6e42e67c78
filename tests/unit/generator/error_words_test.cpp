/*
 * Pins how readable words are taken from an error response: several JSON shapes are tried, and
 * when none holds a string, the body itself comes back without its outer whitespace.
 */
#include "generator/error_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace generator {
namespace {

TEST(ErrorWords, TheErrorDocumentsMessageElseTheTrimmedBody) {
  struct Case {
    const char* name;
    std::string body;
    std::string words;
  };
  // The rows also fix precedence: a string `error` beats a root `message`, and an `error` object
  // without a message gives way to `detail`.
  const std::vector<Case> cases = {
      {"llama.cpp and OpenAI",
       R"({"error":{"code":500,"message":"failed to find free space in the KV cache","type":"server_error"}})",
       "failed to find free space in the KV cache"},
      {"vLLM", R"({"object":"error","message":"too long","code":400})", "too long"},
      {"FastAPI", R"({"detail":"bad field"})", "bad field"},
      {"error as a string", R"({"error":"rate limited","message":"ignored"})", "rate limited"},
      {"error object without a message", R"({"error":{"code":1},"detail":"x"})", "x"},
      {"a document without words", " {\"code\":500} ", "{\"code\":500}"},
      {"not an object", " [\"a\"]\n", "[\"a\"]"},
      {"plain text", "  Service Unavailable\r\n", "Service Unavailable"},
      {"no body", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_words(c.body), c.words) << c.name;
}

}  // namespace
}  // namespace generator
