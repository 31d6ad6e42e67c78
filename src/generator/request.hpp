#pragma once
// The URL and JSON body of one streamed completion request. Bodies are
// written straight as text, in the form the JSON writer gives (members in
// key order, compact), from prompt pieces that stay in the corpus.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "corpus/corpus.hpp"
#include "error/bench_error.hpp"

namespace generator {

struct PreparedRequest {
  std::string url;
  std::string body;  // rendered
  std::uint32_t max_tokens;
};

// The endpoint for the corpus's profile: "/v1/chat/completions" when its
// requests carry images, else "/v1/completions", after `base_url`.
std::string request_url(const corpus::Corpus& corpus, std::string_view base_url);

// Appends the body of one request to `out`: exactly max_tokens tokens
// (end-of-sequence ignored), greedy, streamed, with the token usage reported
// at the end. Without images it sends `prompt` as the prompt; with them one
// user message carries the prompt's text and then each image. Appends only:
// a caller that reuses `out` allocates nothing once it is large enough.
void append_request_body(std::string& out, std::string_view model, corpus::PromptText prompt,
                         std::uint32_t max_tokens, bool chat,
                         std::span<const std::string> image_urls = {});

// One earlier turn of a conversation: what the user said and what the
// engine answered.
struct ChatTurn {
  std::string_view user;
  std::string_view assistant;
};

// Appends the body of one conversation turn to `out`, as append_request_body
// does for a chat: the system prompt (left out when empty), each earlier
// turn, then `user`. Every text is written once, straight from where it is
// kept: a turn's body costs its own size, never copies of the history.
void append_conversation_body(std::string& out, std::string_view model, std::string_view system,
                              std::span<const ChatTurn> earlier, std::string_view user,
                              std::uint32_t max_tokens);

// One whole request for `prompt`, with the corpus's next images for the
// vision profile. Fails only when an image cannot be made.
error::Result<PreparedRequest> request(const corpus::Corpus& corpus, std::string_view base_url,
                                       std::string_view model, std::string_view prompt,
                                       std::uint32_t max_tokens);

}  // namespace generator
