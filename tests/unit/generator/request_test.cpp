#include "generator/request.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "jsonval/json_text.hpp"

namespace generator {
namespace {

namespace json = boost::json;

std::set<std::string> keys_of(const json::value& v) {
  std::set<std::string> keys;
  for (const auto& kv : v.as_object()) keys.emplace(kv.key());
  return keys;
}

const std::set<std::string> kCommonKeys = {"ignore_eos", "max_tokens",     "min_tokens", "model",
                                           "stream",     "stream_options", "temperature"};

TEST(Request, TextBodyRendersExactly) {
  corpus::Corpus corpus;
  auto r = request(corpus, "http://h:8000", "m", "p", 256);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "http://h:8000/v1/completions");
  EXPECT_EQ(r->max_tokens, 256u);
  EXPECT_EQ(jsonval::to_compact(r->body),
            R"({"ignore_eos":true,"max_tokens":256,"min_tokens":256,"model":"m","prompt":"p",)"
            R"("stream":true,"stream_options":{"include_usage":true},"temperature":0})");
}

TEST(Request, TextBodyCarriesPromptModelAndLengthUnchanged) {
  struct Case {
    std::string model, prompt;
    std::uint32_t max_tokens;
    std::string prompt_json;
  };
  const std::vector<Case> cases = {
      {"m", "p", 0, R"("p")"},
      {"org/model-7b", "p", 4294967295u, R"("p")"},
      {"m", "say \"hi\" \\ now", 1, R"("say \"hi\" \\ now")"},
      {"m", "a\nb\tc\r\x01\x1f/", 2, R"("a\nb\tc\r\u0001\u001f/")"},
      {"m", "caf\xC3\xA9 \xE6\x97\xA5", 3, "\"caf\xC3\xA9 \xE6\x97\xA5\""},
  };
  corpus::Corpus corpus;
  for (const auto& c : cases) {
    auto r = request(corpus, "http://h", c.model, c.prompt, c.max_tokens);
    ASSERT_TRUE(r);
    std::set<std::string> want = kCommonKeys;
    want.insert("prompt");
    EXPECT_EQ(keys_of(r->body), want);
    const auto& body = r->body.as_object();
    EXPECT_EQ(body.at("prompt").as_string(), c.prompt);
    EXPECT_EQ(body.at("model").as_string(), c.model);
    EXPECT_EQ(body.at("max_tokens").to_number<std::uint64_t>(), c.max_tokens);
    EXPECT_EQ(body.at("min_tokens").to_number<std::uint64_t>(), c.max_tokens);
    std::string text = jsonval::to_compact(r->body);
    EXPECT_NE(text.find("\"prompt\":" + c.prompt_json + ","), std::string::npos) << text;
    EXPECT_NE(text.find("\"max_tokens\":" + std::to_string(c.max_tokens) + ","), std::string::npos);
  }
}

TEST(Request, VisionBodyAttachesFreshImagesToOneUserMessage) {
  corpus::Corpus corpus;
  corpus.image = suite::v2::ImageSpec{1, 4, 3};
  auto first = request(corpus, "https://h", "m", "p", 128);
  auto second = request(corpus, "https://h", "m", "p", 128);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(corpus.image_counter.load(), 2u);
  EXPECT_EQ(first->url, "https://h/v1/chat/completions");
  std::set<std::string> want = kCommonKeys;
  want.insert("messages");
  EXPECT_EQ(keys_of(first->body), want);

  auto image_url = [](const PreparedRequest& r) {
    return std::string(
        r.body.at("messages").at(0).at("content").at(1).at("image_url").at("url").as_string());
  };
  std::string url1 = image_url(*first);
  std::string url2 = image_url(*second);
  EXPECT_TRUE(url1.starts_with("data:image/png;base64,"));
  EXPECT_NE(url1, url2);
  EXPECT_EQ(jsonval::to_compact(first->body.at("messages")),
            R"([{"content":[{"text":"p","type":"text"},{"image_url":{"url":")" + url1 +
                R"("},"type":"image_url"}],"role":"user"}])");
  EXPECT_EQ(first->body.at("messages").at(0).at("content").at(0),
            second->body.at("messages").at(0).at("content").at(0));
  EXPECT_EQ(jsonval::to_compact(first->body.at("temperature")), "0");
}

TEST(Request, VisionImageFailureIsTheCorpusError) {
  corpus::Corpus corpus;
  corpus.image = suite::v2::ImageSpec{1, 0, 0};
  auto r = request(corpus, "http://h", "m", "p", 128);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, error::ErrorKind::Corpus);
}

}  // namespace
}  // namespace generator
