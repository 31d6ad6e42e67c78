#include "generator/request.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string>

namespace generator {
namespace {

namespace json = boost::json;

// Exactly max_tokens tokens (end-of-sequence ignored), greedy, streamed, with
// the token usage reported at the end of the stream.
json::object common_members(std::string_view model, std::uint32_t max_tokens) {
  json::object body;
  body["model"] = model;
  body["max_tokens"] = max_tokens;
  body["min_tokens"] = max_tokens;
  body["ignore_eos"] = true;
  body["temperature"] = 0;  // an integer: rendered "0", not "0.0"
  body["stream"] = true;
  body["stream_options"] = json::object{{"include_usage", true}};
  return body;
}

}  // namespace

error::Result<PreparedRequest> request(const corpus::Corpus& corpus, std::string_view base_url,
                                       std::string_view model, std::string_view prompt,
                                       std::uint32_t max_tokens) {
  json::object body = common_members(model, max_tokens);
  if (!corpus.image) {
    body["prompt"] = prompt;
    return PreparedRequest{std::string(base_url) + "/v1/completions", std::move(body), max_tokens};
  }

  auto urls = corpus.next_image_urls();
  if (!urls) return std::unexpected(std::move(urls.error()));
  json::array content;
  content.reserve(urls->size() + 1);
  content.push_back(json::object{{"type", "text"}, {"text", prompt}});
  for (auto& url : *urls) {
    content.push_back(
        json::object{{"type", "image_url"}, {"image_url", json::object{{"url", std::move(url)}}}});
  }
  body["messages"] = json::array{json::object{{"role", "user"}, {"content", std::move(content)}}};
  return PreparedRequest{std::string(base_url) + "/v1/chat/completions", std::move(body),
                         max_tokens};
}

}  // namespace generator
