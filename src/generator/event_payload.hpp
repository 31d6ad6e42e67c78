#pragma once
// Reads the members of one streamed completion event that the stream reader
// uses, straight from the JSON text: no document is built and, once warm,
// nothing is allocated. The text must be one complete, valid JSON value (as
// a full parse would accept it) or nothing is reported; where a key repeats,
// the last occurrence counts, as it does in a parsed document. The one
// leniency: an escaped UTF-16 surrogate without its other half reads as
// U+FFFD instead of making the whole event invalid.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace generator {

struct EventFields {
  // usage.completion_tokens when it is a non-negative integer, capped at 2^32 - 1.
  std::optional<std::uint32_t> usage_tokens;
  // choices[0].text is a non-empty string, or, only when choices[0] has no
  // `text` member at all, choices[0].delta.content is one.
  bool has_text = false;
  // choices[0].finish_reason when it is a string (may be empty); valid until
  // the next parse.
  std::optional<std::string_view> finish_reason;
  // usage.prompt_tokens when it is a non-negative integer, capped likewise.
  std::optional<std::uint32_t> prompt_tokens;
  // usage.prompt_tokens_details.cached_tokens likewise: the prompt tokens
  // the engine took from its prefix cache.
  std::optional<std::uint32_t> cached_tokens;
  // The token's text as decoded (the member has_text judged), only when the
  // parser captures text; valid until the next parse.
  std::string_view text;
  // The event reports an error: a non-null `error` member (or, for an
  // `error:` line, the value itself). Its words are error.message, or the
  // error when it is a string; empty when it gives none. Cut at 4096 bytes,
  // valid until the next parse.
  bool has_error = false;
  std::string_view error_message;
};

class EventParser {
 public:
  // Deeper payloads are rejected, so a hostile event cannot exhaust memory.
  static constexpr std::size_t max_depth = 32;

  EventParser();
  ~EventParser();
  EventParser(EventParser&&) noexcept;
  EventParser& operator=(EventParser&&) noexcept;

  // Whether parse() keeps the token's text (off by default: only a
  // conversation, which sends the answer back, needs it).
  void capture_text(bool on);

  // The fields of `payload`, or nullptr when it is not exactly one valid
  // JSON value. `payload` must be valid UTF-8 (the stream reader checks
  // every line before it gets here). The result lives until the next call.
  const EventFields* parse(std::string_view payload);
  // The same for the value of an `error:` line, which is the error itself
  // (`{"code":500,"message":"..."}` or a string).
  const EventFields* parse_error_line(std::string_view payload);

 private:
  const EventFields* read(std::string_view payload);
  const EventFields* read_exactly(std::string_view payload);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace generator
