#pragma once
// Reading and validating the body of a completion request, as a real engine
// does before it schedules anything. Pure: no I/O.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "prompt_blocks.hpp"

namespace engine_sim {

enum class Endpoint { Completions, Chat };

struct CompletionRequest {
  Endpoint endpoint = Endpoint::Completions;
  std::optional<std::string> model;
  std::optional<std::uint64_t> max_tokens;  // max_completion_tokens wins for chat
  std::uint64_t min_tokens = 0;
  bool ignore_eos = false;
  bool stream = false;
  bool include_usage = false;
  std::uint64_t prompt_tokens = 0;  // rough estimate: a token per four bytes of text
  unsigned image_parts = 0;
  // The prompt in blocks for the prefix cache, only when asked for: for
  // chat, the messages' texts in order, each tagged with its role.
  PromptBlocks blocks;
};

struct BadRequest {
  std::string message;
};

std::expected<CompletionRequest, BadRequest> parse_completion_request(Endpoint endpoint,
                                                                      std::string_view body,
                                                                      bool with_blocks = false);

}  // namespace engine_sim
