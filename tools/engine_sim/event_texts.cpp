/*
 * Decides how many tokens a simulated answer has and renders its texts, either as server-sent
 * events or as one JSON body. plan_answer comes first, and its token count and finish reason feed
 * both renderers. For a stream, the pieces are rendered once up front: every text event but the
 * last is identical, so one string stands for all of them. Request fields say what the client
 * wants, and SimOptions can bend that, for instance by stopping early or leaving out the usage or
 * done event.
 */
#include "event_texts.hpp"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "jsonval/json_text.hpp"

namespace engine_sim {
namespace {

namespace json = boost::json;

std::string repeat(std::string_view s, std::uint64_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::uint64_t i = 0; i < n; ++i) out += s;
  return out;
}

json::object envelope(const CompletionRequest& req, const Identity& who) {
  json::object o;
  o["id"] = who.id;
  o["created"] = who.created;
  o["model"] = who.model;
  o["object"] = req.endpoint == Endpoint::Chat ? "chat.completion.chunk" : "text_completion";
  return o;
}

// An empty reason becomes JSON null, which marks an answer still under way; text_chunk relies on
// this for all events but the last.
json::value finish_value(std::string_view reason) {
  return reason.empty() ? json::value(nullptr) : json::value(reason);
}

json::object text_chunk(const CompletionRequest& req, const Identity& who, std::string_view text,
                        std::string_view finish) {
  json::object choice;
  choice["index"] = 0;
  choice["logprobs"] = nullptr;
  choice["finish_reason"] = finish_value(finish);
  if (req.endpoint == Endpoint::Chat) {
    json::object delta;
    delta["content"] = text;
    choice["delta"] = std::move(delta);
  } else {
    choice["text"] = text;
    choice["stop_reason"] = nullptr;
  }
  json::object o = envelope(req, who);
  o["choices"] = json::array{std::move(choice)};
  return o;
}

// The details member appears only when a cached count is given; a count of 0 is still written.
json::object usage_object(const CompletionRequest& req, std::uint64_t tokens,
                          std::optional<std::uint64_t> cached_tokens) {
  json::object u;
  u["prompt_tokens"] = req.prompt_tokens;
  u["completion_tokens"] = tokens;
  u["total_tokens"] = req.prompt_tokens + tokens;
  if (cached_tokens) u["prompt_tokens_details"] = json::object{{"cached_tokens", *cached_tokens}};
  return u;
}

// The blank line after the data line ends the event, so both line breaks are needed in either
// style.
std::string sse(const json::object& o, bool crlf) {
  std::string out = "data: ";
  jsonval::append_compact(out, o);
  out += crlf ? "\r\n\r\n" : "\n\n";
  return out;
}

}  // namespace

std::uint64_t requested_tokens(const CompletionRequest& req, const SimOptions& opts) {
  if (req.max_tokens) return *req.max_tokens;
  if (req.endpoint == Endpoint::Completions) return 16;
  // Raised to at least 1 before the cast, because a negative length would become a huge unsigned
  // number.
  const auto len = static_cast<std::uint64_t>(std::max<std::int64_t>(opts.max_model_len, 1));
  // A chat answer may fill what the prompt leaves: length 4096 with 100 prompt tokens gives 3996.
  // The comparison prevents unsigned wraparound, and a prompt that fills the length still gets 1
  // token.
  return len > req.prompt_tokens ? len - req.prompt_tokens : 1;
}

// Takes the smallest of the limit and the configured stops. With limit 100, eos_after 20 and
// min_tokens 30 the answer has 30 tokens and the reason "stop"; with ignore_eos honoured it has
// 100 and "length".
AnswerPlan plan_answer(const CompletionRequest& req, const SimOptions& opts) {
  const std::uint64_t limit = requested_tokens(req, opts);
  std::uint64_t n = limit;
  if (opts.eos_after && (!req.ignore_eos || opts.ignore_ignore_eos)) {
    const std::uint64_t floor = opts.ignore_min_tokens ? 0 : req.min_tokens;
    // The minimum can delay the end but not lift the answer over the limit: min_tokens 50 on a
    // completion without max_tokens still gives 16.
    n = std::min(n, std::max(*opts.eos_after, floor));
  }
  // Applied last and without regard to min_tokens or ignore_eos, so it can cut below both.
  if (opts.short_stop_after) n = std::min(n, *opts.short_stop_after);
  // A stop that falls exactly on the limit counts as "length".
  return {n, n < limit ? "stop" : "length"};
}

EventTexts render_events(const CompletionRequest& req, const SimOptions& opts, const Identity& who,
                         const AnswerPlan& plan, std::size_t block_events,
                         std::optional<std::uint64_t> cached_tokens) {
  EventTexts t;
  const std::uint64_t per = opts.tokens_per_event;
  // Rounds up, so 10 tokens at 4 per event make 3 events. An empty answer still gets one event to
  // carry the finish reason. tokens_per_event must not be zero, since it is the divisor.
  t.text_events = plan.tokens == 0 ? 1 : (plan.tokens + per - 1) / per;
  // What the full events leave over: 10 - 4 * 2 = 2, or a whole event's worth when the division is
  // even.
  const std::uint64_t last_tokens = plan.tokens - per * (t.text_events - 1);

  t.token = sse(text_chunk(req, who, repeat(opts.token_text, per), {}), opts.crlf);
  t.last = sse(text_chunk(req, who, repeat(opts.token_text, last_tokens), plan.finish_reason),
               opts.crlf);
  // Chat streams have an extra opening event that names the role with empty content and carries no
  // answer tokens.
  if (req.endpoint == Endpoint::Chat) {
    json::object choice;
    choice["index"] = 0;
    choice["logprobs"] = nullptr;
    choice["finish_reason"] = nullptr;
    choice["delta"] = json::object{{"role", "assistant"}, {"content", ""}};
    json::object o = envelope(req, who);
    o["choices"] = json::array{std::move(choice)};
    t.role = sse(o, opts.crlf);
  }
  if (req.include_usage && !opts.no_usage) {
    json::object o = envelope(req, who);
    // The usage event has an empty choices list, so it adds no text to the answer.
    o["choices"] = json::array{};
    o["usage"] = usage_object(req, plan.tokens, cached_tokens);
    t.usage = sse(o, opts.crlf);
  }
  if (!opts.no_done) t.done = opts.crlf ? "data: [DONE]\r\n\r\n" : "data: [DONE]\n\n";
  // The last event is kept out because its text and finish reason differ. With 3 text events, a
  // request for 64 per block gives 2.
  t.block_events = std::min<std::uint64_t>(block_events, t.text_events - 1);
  // A block of one would just repeat the token event, so none is built.
  if (t.block_events > 1) t.block = repeat(t.token, t.block_events);
  return t;
}

std::string render_full_answer(const CompletionRequest& req, const SimOptions& opts,
                               const Identity& who, const AnswerPlan& plan,
                               std::optional<std::uint64_t> cached_tokens) {
  json::object choice;
  choice["index"] = 0;
  choice["logprobs"] = nullptr;
  choice["finish_reason"] = finish_value(plan.finish_reason);
  const std::string text = repeat(opts.token_text, plan.tokens);
  json::object o = envelope(req, who);
  if (req.endpoint == Endpoint::Chat) {
    choice["message"] = json::object{{"role", "assistant"}, {"content", text}};
    // Replaces the chunk name set by envelope, which is meant for streamed chat; the completions
    // name is the same in both forms.
    o["object"] = "chat.completion";
  } else {
    choice["text"] = text;
  }
  o["choices"] = json::array{std::move(choice)};
  // Usage is part of the full body whatever include_usage says, as that flag belongs to streaming.
  o["usage"] = usage_object(req, plan.tokens, cached_tokens);
  return jsonval::to_compact(o);
}

std::string error_body(std::string_view message, std::string_view type, unsigned code) {
  json::object o;
  o["object"] = "error";
  o["message"] = message;
  o["type"] = type;
  o["param"] = nullptr;
  o["code"] = code;
  return jsonval::to_compact(o);
}

}  // namespace engine_sim
