#include "generator/event_payload.hpp"

#include <algorithm>
#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <limits>
#include <string>

namespace generator {
namespace {

namespace json = boost::json;

// Where a container sits in the event.
enum class Role : std::uint8_t {
  Other,
  Root,
  Usage,
  PromptDetails,
  Choices,
  Choice0,
  Delta,
  Error
};

// What the next value is, decided by its container and its key or index.
enum class Slot : std::uint8_t {
  None,
  Root,
  Usage,
  CompletionTokens,
  PromptTokens,
  PromptDetails,  // usage.prompt_tokens_details
  CachedTokens,   // usage.prompt_tokens_details.cached_tokens
  Choices,
  Choice0,
  Text,
  Delta,
  Content,
  FinishReason,
  Error,         // the event's `error` member, or the whole value of an `error:` line
  ErrorMessage,  // error.message
};

constexpr std::size_t key_capacity = 24;  // longer than every key we look for
// The server's words are kept up to this many bytes; the rest says nothing new.
constexpr std::size_t error_text_capacity = 4096;

class Handler {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  Handler() { finish_text_.reserve(32); }

  // An `error:` line carries the error object itself as its value.
  void set_error_line(bool on) { error_line_ = on; }
  // Keeps the text of the event's token, for callers that need the answer.
  void set_capture_text(bool on) {
    capture_text_ = on;
    if (on && text_.capacity() < 256) {
      text_.reserve(256);
      content_.reserve(256);
    }
  }

  EventFields fields() const {
    EventFields f;
    f.usage_tokens = usage_;
    f.prompt_tokens = prompt_tokens_;
    f.cached_tokens = cached_tokens_;
    f.has_error = has_error_;
    if (has_error_) f.error_message = std::string_view(error_text_);
    f.has_text = text_exists_ ? text_nonempty_ : content_nonempty_;
    if (finish_is_string_) f.finish_reason = std::string_view(finish_text_);
    if (capture_text_ && f.has_text) f.text = std::string_view(text_exists_ ? text_ : content_);
    return f;
  }

  bool on_document_begin(json::error_code&) {
    depth_ = 0;
    key_slot_ = Slot::None;
    key_len_ = 0;
    in_string_ = false;
    usage_.reset();
    prompt_tokens_.reset();
    cached_tokens_.reset();
    has_error_ = false;
    error_text_.clear();
    clear_choice();
    return true;
  }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    Slot slot = begin_value();
    Role role = Role::Other;
    if (slot == Slot::Root) role = Role::Root;
    if (slot == Slot::Usage) role = Role::Usage;
    if (slot == Slot::PromptDetails) role = Role::PromptDetails;
    if (slot == Slot::Choice0) role = Role::Choice0;
    if (slot == Slot::Delta) role = Role::Delta;
    if (slot == Slot::Error) role = Role::Error;
    return push(role, ec);
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(json::error_code& ec) {
    Slot slot = begin_value();
    if (slot == Slot::Choices) choice_index_ = 0;
    return push(slot == Slot::Choices ? Role::Choices : Role::Other, ec);
  }
  bool on_array_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    append_key(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (key_len_ == 0) {  // the usual case: the whole key in one piece
      key_slot_ = classify_key({s.data(), s.size()});
      return true;
    }
    append_key(s);
    key_slot_ = key_len_ > key_capacity ? Slot::None : classify_key({key_.data(), key_len_});
    key_len_ = 0;
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    string_piece(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t n, json::error_code&) {
    string_piece(s);
    in_string_ = false;
    switch (string_slot_) {
      case Slot::Text:
        text_nonempty_ = n > 0;
        break;
      case Slot::Content:
        content_nonempty_ = n > 0;
        break;
      case Slot::FinishReason:
        finish_is_string_ = true;
        break;
      default:
        break;
    }
    return true;
  }

  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t v, json::string_view, json::error_code&) {
    if (v >= 0)
      count(begin_value(), static_cast<std::uint64_t>(v));
    else
      begin_value();
    return true;
  }
  bool on_uint64(std::uint64_t v, json::string_view, json::error_code&) {
    count(begin_value(), v);
    return true;
  }
  bool on_double(double, json::string_view, json::error_code&) {
    begin_value();
    return true;
  }
  bool on_bool(bool, json::error_code&) {
    begin_value();
    return true;
  }
  bool on_null(json::error_code&) {
    // `"error": null` says there is no error.
    if (begin_value() == Slot::Error) has_error_ = false;
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  void clear_choice() {
    text_exists_ = false;
    text_nonempty_ = false;
    content_nonempty_ = false;
    finish_is_string_ = false;
  }

  static std::uint32_t capped(std::uint64_t v) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
  }
  void count(Slot slot, std::uint64_t v) {
    if (slot == Slot::CompletionTokens) usage_ = capped(v);
    if (slot == Slot::PromptTokens) prompt_tokens_ = capped(v);
    if (slot == Slot::CachedTokens) cached_tokens_ = capped(v);
  }

  // Called once at the start of every value. A value under a repeated key
  // replaces what the earlier occurrence said, so its slot is cleared first.
  Slot begin_value() {
    Slot slot = Slot::None;
    if (depth_ == 0) {
      slot = error_line_ ? Slot::Error : Slot::Root;
    } else if (roles_[depth_ - 1] == Role::Choices) {
      if (choice_index_++ == 0) slot = Slot::Choice0;
    } else {
      slot = key_slot_;
    }
    key_slot_ = Slot::None;
    switch (slot) {
      case Slot::Usage:
        usage_.reset();
        prompt_tokens_.reset();
        cached_tokens_.reset();
        break;
      case Slot::PromptDetails:
      case Slot::CachedTokens:
        cached_tokens_.reset();
        break;
      case Slot::CompletionTokens:
        usage_.reset();
        break;
      case Slot::PromptTokens:
        prompt_tokens_.reset();
        break;
      case Slot::Error:
        has_error_ = true;
        error_text_.clear();
        break;
      case Slot::ErrorMessage:
        error_text_.clear();
        break;
      case Slot::Choices:
        clear_choice();
        break;
      case Slot::Text:
        text_exists_ = true;
        text_nonempty_ = false;
        text_.clear();
        break;
      case Slot::Delta:
      case Slot::Content:
        content_nonempty_ = false;
        content_.clear();
        break;
      case Slot::FinishReason:
        finish_is_string_ = false;
        break;
      default:
        break;
    }
    return slot;
  }

  bool push(Role role, json::error_code& ec) {
    if (depth_ == roles_.size()) {
      ec = json::error::too_deep;
      return false;
    }
    roles_[depth_++] = role;
    return true;
  }

  void append_key(json::string_view s) {
    if (key_len_ > key_capacity) return;
    if (s.size() > key_capacity - key_len_) {
      key_len_ = key_capacity + 1;  // too long to be one of ours
      return;
    }
    std::copy(s.begin(), s.end(), key_.begin() + static_cast<std::ptrdiff_t>(key_len_));
    key_len_ += s.size();
  }

  Slot classify_key(std::string_view key) const {
    if (depth_ == 0) return Slot::None;
    switch (roles_[depth_ - 1]) {
      case Role::Root:
        if (key == "usage") return Slot::Usage;
        if (key == "choices") return Slot::Choices;
        if (key == "error") return Slot::Error;
        return Slot::None;
      case Role::Error:
        return key == "message" ? Slot::ErrorMessage : Slot::None;
      case Role::Usage:
        if (key == "completion_tokens") return Slot::CompletionTokens;
        if (key == "prompt_tokens") return Slot::PromptTokens;
        if (key == "prompt_tokens_details") return Slot::PromptDetails;
        return Slot::None;
      case Role::PromptDetails:
        return key == "cached_tokens" ? Slot::CachedTokens : Slot::None;
      case Role::Choice0:
        if (key == "text") return Slot::Text;
        if (key == "delta") return Slot::Delta;
        if (key == "finish_reason") return Slot::FinishReason;
        return Slot::None;
      case Role::Delta:
        return key == "content" ? Slot::Content : Slot::None;
      default:
        return Slot::None;
    }
  }

  void string_piece(json::string_view s) {
    if (!in_string_) {
      in_string_ = true;
      string_slot_ = begin_value();
      if (string_slot_ == Slot::FinishReason) finish_text_.clear();
    }
    if (string_slot_ == Slot::FinishReason) finish_text_.append(s.data(), s.size());
    if (capture_text_ && string_slot_ == Slot::Text) text_.append(s.data(), s.size());
    if (capture_text_ && string_slot_ == Slot::Content) content_.append(s.data(), s.size());
    if (string_slot_ == Slot::Error || string_slot_ == Slot::ErrorMessage) {
      const std::size_t room =
          error_text_capacity - std::min(error_text_capacity, error_text_.size());
      error_text_.append(s.data(), std::min(room, s.size()));
    }
  }

  std::array<Role, EventParser::max_depth + 1> roles_{};
  std::size_t depth_ = 0;
  std::size_t choice_index_ = 0;
  Slot key_slot_ = Slot::None;
  std::array<char, key_capacity> key_{};
  std::size_t key_len_ = 0;
  bool in_string_ = false;
  Slot string_slot_ = Slot::None;

  bool error_line_ = false;
  std::optional<std::uint32_t> usage_;
  std::optional<std::uint32_t> prompt_tokens_;
  std::optional<std::uint32_t> cached_tokens_;
  bool has_error_ = false;
  std::string error_text_;  // allocated only when an error event comes
  bool text_exists_ = false;
  bool text_nonempty_ = false;
  bool content_nonempty_ = false;
  bool finish_is_string_ = false;
  std::string finish_text_;
  bool capture_text_ = false;
  std::string text_;     // choices[0].text as decoded, when captured
  std::string content_;  // choices[0].delta.content likewise
};

json::parse_options strict_options() {
  json::parse_options opt;
  opt.max_depth = EventParser::max_depth;
  // The caller hands over valid UTF-8 only, so checking it again per string
  // would be wasted work; everything else stays strict JSON.
  opt.allow_invalid_utf8 = true;
  return opt;
}

// Copies `payload` into `out` with every escaped UTF-16 surrogate that is
// not half of a pair replaced by "\ufffd" (as long as the escape it
// replaces). False when there was none, so the payload was bad for another
// reason.
bool replace_lone_surrogates(std::string_view payload, std::string& out) {
  auto unit_at = [&](std::size_t i) -> int {  // the code unit of a \uXXXX escape at i, or -1
    if (i + 6 > payload.size() || payload[i] != '\\' || payload[i + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = payload[k];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  out.assign(payload);
  bool replaced = false;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] != '\\') continue;
    const int unit = unit_at(i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // another escape, or not one at all: its second character is not a backslash
      continue;
    }
    const int next = unit <= 0xDBFF ? unit_at(i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      i += 11;  // a proper pair
      continue;
    }
    out.replace(i, 6, "\\ufffd");
    replaced = true;
    i += 5;
  }
  return replaced;
}

}  // namespace

struct EventParser::Impl {
  json::basic_parser<Handler> parser{strict_options()};
  EventFields fields;
  std::string repaired;  // a payload with its lone surrogates replaced; grown once
};

EventParser::EventParser() : impl_(std::make_unique<Impl>()) {}
EventParser::~EventParser() = default;
EventParser::EventParser(EventParser&&) noexcept = default;
EventParser& EventParser::operator=(EventParser&&) noexcept = default;

void EventParser::capture_text(bool on) { impl_->parser.handler().set_capture_text(on); }

const EventFields* EventParser::parse(std::string_view payload) {
  impl_->parser.handler().set_error_line(false);
  return read(payload);
}

const EventFields* EventParser::parse_error_line(std::string_view payload) {
  impl_->parser.handler().set_error_line(true);
  return read(payload);
}

const EventFields* EventParser::read(std::string_view payload) {
  if (const EventFields* f = read_exactly(payload)) return f;
  // Some servers cut a character's UTF-16 pair in two (a token boundary
  // inside an emoji). Such an event still carries a token and often the
  // finish reason, so the broken half is read as U+FFFD rather than losing
  // the whole event.
  if (!replace_lone_surrogates(payload, impl_->repaired)) return nullptr;
  return read_exactly(impl_->repaired);
}

const EventFields* EventParser::read_exactly(std::string_view payload) {
  auto& p = impl_->parser;
  p.reset();
  json::error_code ec;
  std::size_t n = p.write_some(false, payload.data(), payload.size(), ec);
  // The same acceptance as a full document parse: no error, nothing after
  // the value, and the value complete.
  if (ec || n != payload.size() || !p.done()) return nullptr;
  impl_->fields = p.handler().fields();
  return &impl_->fields;
}

}  // namespace generator
