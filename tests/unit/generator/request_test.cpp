/*
 * Checks the request bodies that the generator writes by hand against the same bodies built as
 * Boost.JSON values and rendered by jsonval::to_compact. Comparing whole strings catches a wrong
 * key order, a missed escape or a stray space that a parsed comparison would hide. The tests cover
 * plain prompts, prompts with images and multi-turn conversations, and also how request() picks
 * the endpoint and draws new images from the corpus.
 */
#include "generator/request.hpp"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <set>
#include <string>
#include <vector>

#include "jsonval/json_text.hpp"

namespace generator {
namespace {

namespace json = boost::json;

// The body as a JSON value, the way the JSON writer renders every text of
// the program: the hand-written body must come out byte for byte the same.
json::value reference_body(std::string_view model, std::string_view prompt,
                           std::uint32_t max_tokens, const std::vector<std::string>* images) {
  // The order of insertion here does not matter for the result: to_compact writes the keys sorted,
  // as the literal text in TextBodyRendersExactly shows.
  json::object body;
  body["model"] = model;
  body["max_tokens"] = max_tokens;
  body["min_tokens"] = max_tokens;
  body["ignore_eos"] = true;
  body["temperature"] = 0;
  body["stream"] = true;
  body["stream_options"] = json::object{{"include_usage", true}};
  // A null pointer, not an empty list, selects the plain prompt form. With a list, the prompt
  // becomes the first content part and the images follow it in order.
  if (images == nullptr) {
    body["prompt"] = prompt;
    return body;
  }
  json::array content{json::object{{"type", "text"}, {"text", prompt}}};
  for (const auto& url : *images)
    content.push_back(
        json::object{{"type", "image_url"}, {"image_url", json::object{{"url", url}}}});
  body["messages"] = json::array{json::object{{"role", "user"}, {"content", content}}};
  return body;
}

TEST(Request, TextBodyRendersExactly) {
  // A default corpus has no image spec, which leads to the completions endpoint and a "prompt"
  // field.
  corpus::Corpus corpus;
  auto r = request(corpus, "http://h:8000", "m", "p", 256);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "http://h:8000/v1/completions");
  EXPECT_EQ(r->max_tokens, 256u);
  EXPECT_EQ(r->body,
            R"({"ignore_eos":true,"max_tokens":256,"min_tokens":256,"model":"m","prompt":"p",)"
            R"("stream":true,"stream_options":{"include_usage":true},"temperature":0})");
}

TEST(AppendRequestBody, IsWhatTheJsonWriterMakesOfTheBody) {
  struct Case {
    std::string model, head, text;
    std::uint32_t max_tokens;
  };
  // The cases aim at the writer's edges: zero and the largest 32-bit token count, an empty head,
  // quotes and backslashes, control bytes next to characters that need no escape, multi-byte
  // UTF-8, and a quote after 100000 plain characters, where a writer that copies long runs could
  // miss it.
  const std::vector<Case> cases = {
      {"m", "", "p", 0},
      {"org/model-7b", "Session 184arpy. ", "p", 4294967295u},
      {"m", "Session \"x\" ", "say \"hi\" \\ now", 1},
      {"m\t", "", "a\nb\tc\r\x01\x1f/\x7f", 2},
      {"m", "S. ", "caf\xC3\xA9 \xE6\x97\xA5", 3},
      {"m", "S. ", std::string(100000, 'x') + "\"", 3},
  };
  const std::vector<std::string> images = {"data:image/png;base64,AAAA",
                                           "data:image/png;base64,/+=="};
  for (const auto& c : cases) {
    const std::string prompt = c.head + c.text;
    // The cast gives both list elements the same pointer type; a bare nullptr beside &images would
    // not deduce.
    for (const std::vector<std::string>* imgs :
         {static_cast<const std::vector<std::string>*>(nullptr), &images}) {
      // Text already in the buffer must survive, since the function appends and does not clear.
      std::string body = "kept:";
      // Head and text are passed apart but must come out as one JSON string, equal to the joined
      // prompt in the reference.
      append_request_body(
          body, c.model, {c.head, c.text}, c.max_tokens, imgs != nullptr,
          imgs ? std::span<const std::string>(*imgs) : std::span<const std::string>());
      EXPECT_EQ(body,
                "kept:" + jsonval::to_compact(reference_body(c.model, prompt, c.max_tokens, imgs)))
          << c.model << " " << (imgs != nullptr);
    }
  }
}

// A turn's body carries the system prompt, every earlier exchange and the
// new message, each text exactly as kept, in the JSON writer's form.
TEST(AppendConversationBody, IsWhatTheJsonWriterMakesOfTheHistory) {
  const std::string answer = "said \"x\"\n\xE6\x97\xA5 \\ done";
  // The second answer is empty and must still appear as an assistant message, or the roles would
  // no longer alternate.
  const std::vector<ChatTurn> earlier = {{"first question", answer}, {"second", ""}};
  struct Case {
    std::string system;
    std::span<const ChatTurn> earlier;
  };
  // An empty system prompt adds no message at all. The first case gives 1 + 2 x 2 + 1 = 6
  // messages, the last only the new user message.
  const std::vector<Case> cases = {
      {"You are kind.", earlier}, {"", earlier}, {"sys", {}}, {"", {}}};
  for (const auto& c : cases) {
    json::array messages;
    if (!c.system.empty()) messages.push_back({{"content", c.system}, {"role", "system"}});
    for (const auto& t : c.earlier) {
      messages.push_back({{"content", t.user}, {"role", "user"}});
      messages.push_back({{"content", t.assistant}, {"role", "assistant"}});
    }
    messages.push_back({{"content", "now \"this\""}, {"role", "user"}});
    const json::object want{{"ignore_eos", true},
                            {"max_tokens", 7},
                            {"messages", messages},
                            {"min_tokens", 7},
                            {"model", "m"},
                            {"stream", true},
                            {"stream_options", {{"include_usage", true}}},
                            {"temperature", 0}};
    std::string body;
    append_conversation_body(body, "m", c.system, c.earlier, "now \"this\"", 7);
    EXPECT_EQ(body, jsonval::to_compact(want)) << c.system << " " << c.earlier.size();
  }
}

TEST(Request, VisionBodyAttachesFreshImagesToOneUserMessage) {
  corpus::Corpus corpus;
  corpus.image = suite::v2::ImageSpec{1, 4, 3};
  auto first = request(corpus, "https://h", "m", "p", 128);
  auto second = request(corpus, "https://h", "m", "p", 128);
  ASSERT_TRUE(first && second);
  // Each request draws one number from the counter shared through the corpus, so two requests
  // leave it at 2 and get different images.
  EXPECT_EQ(corpus.image_counter.load(), 2u);
  EXPECT_EQ(first->url, "https://h/v1/chat/completions");

  // Index 1 is the first image, because the text part stands at index 0.
  auto image_url = [](const PreparedRequest& r) {
    return std::string(json::parse(r.body)
                           .at("messages")
                           .at(0)
                           .at("content")
                           .at(1)
                           .at("image_url")
                           .at("url")
                           .as_string());
  };
  const std::string url1 = image_url(*first);
  EXPECT_TRUE(url1.starts_with("data:image/png;base64,"));
  EXPECT_NE(url1, image_url(*second));
  // An image depends only on its number: asking for number 0 again gives the URL the first request
  // used.
  EXPECT_EQ(url1, corpus.image_urls(0).value().at(0));
  const std::vector<std::string> images = {url1};
  EXPECT_EQ(first->body, jsonval::to_compact(reference_body("m", "p", 128, &images)));
}

TEST(Request, VisionImageFailureIsTheCorpusError) {
  corpus::Corpus corpus;
  // The same spec with its last two numbers at zero cannot yield an image. The failure must come
  // back as an error value of kind Corpus.
  corpus.image = suite::v2::ImageSpec{1, 0, 0};
  auto r = request(corpus, "http://h", "m", "p", 128);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, error::ErrorKind::Corpus);
}

}  // namespace
}  // namespace generator
