#pragma once
// What one answer looks like: how many tokens it has and why it ends, and the
// server-sent-event texts that carry it, rendered once per request so that
// streaming a token costs no allocation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "completion_request.hpp"
#include "sim_options.hpp"

namespace engine_sim {

struct AnswerPlan {
  std::uint64_t tokens = 0;
  std::string_view finish_reason;  // "length" when the answer reached its limit, else "stop"
};

// The answer length a real engine would produce under these switches.
AnswerPlan plan_answer(const CompletionRequest& req, const SimOptions& opts);

// Tokens requested: max_tokens, else the engine default (16 for completions,
// what is left of the context for chat).
std::uint64_t requested_tokens(const CompletionRequest& req, const SimOptions& opts);

struct Identity {
  std::string id;  // "cmpl-…" or "chatcmpl-…"
  std::string model;
  std::int64_t created = 0;
};

struct EventTexts {
  std::string token;  // a text event with tokens_per_event tokens
  std::string last;   // the final text event, with its finish reason
  std::string role;   // chat only: the assistant role chunk with empty content
  std::string usage;  // empty unless usage was asked for
  std::string done;   // empty when [DONE] is suppressed
  std::string block;  // `token` repeated block_events times, for batched writes
  std::size_t block_events = 0;
  std::uint64_t text_events = 0;  // number of text events, the last one included
};

// `cached_tokens` is given when the prefix cache is on; the usage then
// carries prompt_tokens_details, and has no such member otherwise.
EventTexts render_events(const CompletionRequest& req, const SimOptions& opts, const Identity& who,
                         const AnswerPlan& plan, std::size_t block_events,
                         std::optional<std::uint64_t> cached_tokens = std::nullopt);

// The whole answer as one JSON document, for requests without "stream".
std::string render_full_answer(const CompletionRequest& req, const SimOptions& opts,
                               const Identity& who, const AnswerPlan& plan,
                               std::optional<std::uint64_t> cached_tokens = std::nullopt);

// An OpenAI-style error object.
std::string error_body(std::string_view message, std::string_view type, unsigned code);

}  // namespace engine_sim
