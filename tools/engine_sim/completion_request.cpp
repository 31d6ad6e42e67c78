/*
 * Turns the JSON body of a completion or chat request into a CompletionRequest, or into a
 * BadRequest at the first rule it breaks. The prompt or messages are read first, adding up a token
 * estimate and, when asked, filling the prefix-cache blocks along the way. Limits and flags
 * follow, in an order that matters: the token limit is settled before it is checked against the
 * minimum, and the stream flag is known before its options are read. Small member readers treat
 * null like an absent member.
 */
#include "completion_request.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace engine_sim {
namespace {

namespace json = boost::json;

// Rounds up, so 5 bytes count as 2 tokens and an empty string as 0.
std::uint64_t text_tokens(std::string_view s) { return (s.size() + 3) / 4; }

// The unexpected value converts to any expected with BadRequest as its error, so readers with
// different result types can all return it directly.
std::unexpected<BadRequest> bad(std::string message) {
  return std::unexpected(BadRequest{std::move(message)});
}

// An optional non-negative integer member; null counts as absent.
std::expected<std::optional<std::uint64_t>, BadRequest> count_member(const json::object& o,
                                                                     std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  // The parser stores an integer as int64 when it fits and as uint64 only above that range, so
  // both kinds must be accepted. A number written as 5.0 is a double and is refused.
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return bad("'" + std::string(key) + "' must be a non-negative integer");
}

std::expected<bool, BadRequest> bool_member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return false;
  if (!v->is_bool()) return bad("'" + std::string(key) + "' must be a boolean");
  return v->get_bool();
}

// Appends a token id as four bytes, the size of a token everywhere else.
void append_token_id(PromptBlocks& blocks, const json::value& id) {
  // Keeps the low 32 bits, so ids that differ only above them give the same bytes.
  const auto v = static_cast<std::uint32_t>(
      id.is_uint64() ? id.get_uint64() : static_cast<std::uint64_t>(id.get_int64()));
  // The lowest byte goes first by explicit shifts, so the blocks do not depend on the machine's
  // byte order.
  const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8),
                         static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  blocks.append(std::string_view(bytes, 4));
}

// Accepts a string, or a non-empty list whose elements may be strings, token ids or lists of token
// ids, judged one by one. The estimate is always added up; the blocks are filled only when
// with_blocks is set.
std::expected<void, BadRequest> read_prompt(const json::object& o, CompletionRequest& r,
                                            bool with_blocks) {
  const json::value* p = o.if_contains("prompt");
  if (p == nullptr || p->is_null()) return bad("field 'prompt' is required");
  if (p->is_string()) {
    r.prompt_tokens = text_tokens(p->get_string());
    if (with_blocks) r.blocks.append(p->get_string());
    return {};
  }
  if (!p->is_array() || p->get_array().empty()) {
    return bad("'prompt' must be a string, a list of strings or a list of token ids");
  }
  for (const auto& e : p->get_array()) {
    if (e.is_string()) {
      // Each string is rounded up on its own, so two 5-byte strings count as 4 tokens, where one
      // 10-byte string counts as 3.
      r.prompt_tokens += text_tokens(e.get_string());
      if (with_blocks) r.blocks.append(e.get_string());
    } else if (e.is_int64() || e.is_uint64()) {
      r.prompt_tokens += 1;
      if (with_blocks) append_token_id(r.blocks, e);
    } else if (e.is_array()) {
      // An inner list adds its length, one token per element, without looking at the text size
      // rule.
      r.prompt_tokens += e.get_array().size();
      if (with_blocks)
        for (const auto& id : e.get_array())
          if (id.is_int64() || id.is_uint64()) append_token_id(r.blocks, id);
    } else {
      return bad("'prompt' must be a string, a list of strings or a list of token ids");
    }
  }
  return {};
}

// Walks the messages in order. Text adds to the token estimate and the blocks, while roles and
// image URLs are only marked in the blocks and add no tokens.
std::expected<void, BadRequest> read_messages(const json::object& o, CompletionRequest& r,
                                              bool with_blocks) {
  const json::value* m = o.if_contains("messages");
  if (m == nullptr || m->is_null()) return bad("field 'messages' is required");
  if (!m->is_array() || m->get_array().empty()) return bad("'messages' must be a non-empty list");
  for (const auto& msg : m->get_array()) {
    if (!msg.is_object()) return bad("every message must be an object");
    const auto& mo = msg.get_object();
    const json::value* role = mo.if_contains("role");
    if (role == nullptr || !role->is_string()) return bad("every message needs a string 'role'");
    // The role is marked before the content is looked at, so a message with no content still
    // leaves its trace in the blocks.
    if (with_blocks) r.blocks.mark(role->get_string());
    const json::value* content = mo.if_contains("content");
    // Missing or null content is valid: the message simply adds no tokens.
    if (content == nullptr || content->is_null()) continue;
    if (content->is_string()) {
      r.prompt_tokens += text_tokens(content->get_string());
      if (with_blocks) r.blocks.append(content->get_string());
      continue;
    }
    if (!content->is_array()) return bad("'content' must be a string or a list of parts");
    for (const auto& part : content->get_array()) {
      // if_object gives null for a part that is not an object, so that case and a missing type end
      // in the same error. A part with another string type passes and adds nothing.
      const json::object* po = part.if_object();
      const json::value* type = po != nullptr ? po->if_contains("type") : nullptr;
      if (type == nullptr || !type->is_string()) return bad("every content part needs a 'type'");
      if (type->get_string() == "text") {
        const json::value* text = po->if_contains("text");
        if (text == nullptr || !text->is_string()) return bad("a text part needs a string 'text'");
        r.prompt_tokens += text_tokens(text->get_string());
        if (with_blocks) r.blocks.append(text->get_string());
      } else if (type->get_string() == "image_url") {
        const json::value* iu = po->if_contains("image_url");
        // Only the object form is accepted; a bare string as image_url leaves url null and is
        // refused below.
        const json::value* url =
            iu != nullptr && iu->is_object() ? iu->get_object().if_contains("url") : nullptr;
        if (url == nullptr || !url->is_string()) {
          return bad("an image_url part needs an object 'image_url' with a string 'url'");
        }
        ++r.image_parts;
        if (with_blocks) r.blocks.mark(url->get_string());
      }
    }
  }
  return {};
}

}  // namespace

std::expected<CompletionRequest, BadRequest> parse_completion_request(Endpoint endpoint,
                                                                      std::string_view body,
                                                                      bool with_blocks) {
  boost::system::error_code ec;
  // This overload reports a syntax error through ec instead of throwing, so malformed input
  // becomes an ordinary BadRequest.
  json::value doc = json::parse(body, ec);
  if (ec) return bad("request body is not valid JSON: " + ec.message());
  if (!doc.is_object()) return bad("request body must be a JSON object");
  const auto& o = doc.get_object();

  CompletionRequest r;
  r.endpoint = endpoint;
  // A missing or null model is allowed and leaves the field unset, which differs from an empty
  // name.
  if (const json::value* m = o.if_contains("model"); m != nullptr && !m->is_null()) {
    if (!m->is_string()) return bad("'model' must be a string");
    r.model = std::string(m->get_string());
  }
  auto prompt = endpoint == Endpoint::Completions ? read_prompt(o, r, with_blocks)
                                                  : read_messages(o, r, with_blocks);
  if (!prompt) return std::unexpected(prompt.error());

  auto max_tokens = count_member(o, "max_tokens");
  if (!max_tokens) return std::unexpected(max_tokens.error());
  r.max_tokens = *max_tokens;
  if (endpoint == Endpoint::Chat) {
    auto mct = count_member(o, "max_completion_tokens");
    if (!mct) return std::unexpected(mct.error());
    // Overrides max_tokens only when a value was given; an absent or null member keeps the older
    // one. With max_tokens 100 and max_completion_tokens 20 the limit is 20.
    if (*mct) r.max_tokens = *mct;
  }
  // Checked after the override, so for chat a max_tokens of 0 is accepted when
  // max_completion_tokens is at least 1.
  if (r.max_tokens && *r.max_tokens == 0) return bad("max_tokens must be at least 1, got 0.");

  auto min_tokens = count_member(o, "min_tokens");
  if (!min_tokens) return std::unexpected(min_tokens.error());
  r.min_tokens = min_tokens->value_or(0);
  // Without an explicit limit there is nothing to compare with here, so the minimum may exceed the
  // default limit chosen later.
  if (r.max_tokens && r.min_tokens > *r.max_tokens) {
    return bad("min_tokens must be less than or equal to max_tokens=" +
               std::to_string(*r.max_tokens) + ", got " + std::to_string(r.min_tokens) + ".");
  }

  auto ignore_eos = bool_member(o, "ignore_eos");
  if (!ignore_eos) return std::unexpected(ignore_eos.error());
  r.ignore_eos = *ignore_eos;
  auto stream = bool_member(o, "stream");
  if (!stream) return std::unexpected(stream.error());
  r.stream = *stream;

  if (const json::value* so = o.if_contains("stream_options"); so != nullptr && !so->is_null()) {
    if (!so->is_object()) return bad("'stream_options' must be an object");
    // Needs r.stream to be set already. Even an empty options object is refused when the request
    // does not stream.
    if (!r.stream) return bad("Stream options can only be defined when `stream=True`.");
    auto usage = bool_member(so->get_object(), "include_usage");
    if (!usage) return std::unexpected(usage.error());
    r.include_usage = *usage;
  }
  // Only the type is checked; the value is not kept, so it has no effect on the result.
  if (const json::value* t = o.if_contains("temperature");
      t != nullptr && !t->is_null() && !t->is_number()) {
    return bad("'temperature' must be a number");
  }
  return r;
}

}  // namespace engine_sim
