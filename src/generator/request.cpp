/*
 * Builds the URL and the JSON body of a completion request by appending literal fragments and
 * escaped strings to one buffer. Plain prompts and single-message chats share append_request_body,
 * while append_conversation_body writes a multi-turn history. Both set the same fixed options, and
 * request() joins URL and body for a whole request. The fragments carry their own commas and
 * brackets, so their order is what keeps the text valid JSON.
 */
#include "generator/request.hpp"

#include <charconv>

#include "jsonval/json_text.hpp"

namespace generator {
namespace {

// The largest 32-bit value, 4294967295, has 10 digits, so 16 characters suffice and the conversion
// cannot run out of room.
void append_count(std::string& out, std::uint32_t n) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// The two pieces are escaped one after the other inside one pair of quotes, so they arrive as a
// single string without being joined in memory first.
void append_prompt(std::string& out, corpus::PromptText prompt) {
  out += '"';
  jsonval::append_string_content(out, prompt.head);
  jsonval::append_string_content(out, prompt.text);
  out += '"';
}

}  // namespace

std::string request_url(const corpus::Corpus& corpus, std::string_view base_url) {
  return std::string(base_url) + (corpus.image ? "/v1/chat/completions" : "/v1/completions");
}

void append_request_body(std::string& out, std::string_view model, corpus::PromptText prompt,
                         std::uint32_t max_tokens, bool chat,
                         std::span<const std::string> image_urls) {
  // Members in ascending key order at every level, as every JSON text of
  // the program is written; `temperature` is the integer 0.
  out += R"({"ignore_eos":true,"max_tokens":)";
  append_count(out, max_tokens);
  if (chat) {
    out += R"(,"messages":[{"content":[{"text":)";
    append_prompt(out, prompt);
    out += R"(,"type":"text"})";
    for (const std::string& url : image_urls) {
      out += R"(,{"image_url":{"url":)";
      jsonval::append_string(out, url);
      out += R"(},"type":"image_url"})";
    }
    out += R"(],"role":"user"}])";
  }
  out += R"(,"min_tokens":)";
  append_count(out, max_tokens);
  out += R"(,"model":)";
  jsonval::append_string(out, model);
  // "prompt" sorts after "model" while "messages" sorts before "min_tokens", hence two separate
  // branches for the two forms.
  if (!chat) {
    out += R"(,"prompt":)";
    append_prompt(out, prompt);
  }
  out += R"(,"stream":true,"stream_options":{"include_usage":true},"temperature":0})";
}

void append_conversation_body(std::string& out, std::string_view model, std::string_view system,
                              std::span<const ChatTurn> earlier, std::string_view user,
                              std::uint32_t max_tokens) {
  // The comma belongs to the message that follows another, so `first` must be true for exactly one
  // message in the array. The role is appended without escaping and must therefore be a plain
  // literal.
  const auto message = [&out](std::string_view role, std::string_view content, bool first) {
    out += first ? R"({"content":")" : R"(,{"content":")";
    jsonval::append_string_content(out, content);
    out += R"(","role":")";
    out += role;
    out += R"("})";
  };
  out += R"({"ignore_eos":true,"max_tokens":)";
  append_count(out, max_tokens);
  out += R"(,"messages":[)";
  bool first = true;
  if (!system.empty()) {
    message("system", system, true);
    first = false;
  }
  // With a system prompt and one earlier turn the roles come out as system, user, assistant, user.
  for (const ChatTurn& turn : earlier) {
    message("user", turn.user, first);
    message("assistant", turn.assistant, false);
    first = false;
  }
  message("user", user, first);
  out += R"(],"min_tokens":)";
  append_count(out, max_tokens);
  out += R"(,"model":)";
  jsonval::append_string(out, model);
  out += R"(,"stream":true,"stream_options":{"include_usage":true},"temperature":0})";
}

error::Result<PreparedRequest> request(const corpus::Corpus& corpus, std::string_view base_url,
                                       std::string_view model, std::string_view prompt,
                                       std::uint32_t max_tokens) {
  // The images are drawn before anything is built, and an error here is passed on unchanged.
  auto urls = corpus.next_image_urls();
  if (!urls) return std::unexpected(std::move(urls.error()));
  PreparedRequest r{request_url(corpus, base_url), {}, max_tokens};
  // The prompt goes in as the text piece with an empty head.
  append_request_body(r.body, model, {{}, prompt}, max_tokens, corpus.image.has_value(), *urls);
  return r;
}

}  // namespace generator
