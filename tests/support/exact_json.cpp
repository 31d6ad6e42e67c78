/*
 * Parses a JSON text by feeding Boost.JSON's event parser into a handler that builds the value
 * itself. Open containers wait on a stack; a finished value goes into the innermost one, or
 * becomes the result when none is open. Strings, keys and numbers may arrive in pieces, so they
 * are gathered in buffers that must be emptied before the next one starts.
 */
#include "support/exact_json.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "jsonval/json_text.hpp"

namespace test_support {

namespace json = boost::json;

namespace {

// Builds the value as boost::json::value_builder would, but with each real
// read from its own text.
class ExactBuilder {
 public:
  // basic_parser requires these four limits of its handler; the largest size_t means no limit in
  // practice.
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);

  json::value result;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    stack_.push_back({json::object(), {}});
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) { return close(); }
  bool on_array_begin(json::error_code&) {
    stack_.push_back({json::array(), {}});
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) { return close(); }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    // The key waits in its object's frame until its value is complete. A nested container has a
    // frame of its own, so it can't overwrite it.
    stack_.back().key = std::move(text_);
    text_.clear();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    json::value v = json::string(text_);
    text_.clear();
    return put(std::move(v));
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    // The parser's integer is already exact. The gathered digits are dropped so that they don't
    // run into the next real.
    number_.clear();
    return put(i);
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    number_.clear();
    return put(u);
  }
  // The parser's own double is ignored. `s` is the last piece of the text, and from_chars turns
  // the joined text into the nearest double. A value out of range, such as 1e999, gives false,
  // which stops the parse.
  bool on_double(double, json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    double d = 0;
    auto [end, ec] = std::from_chars(number_.data(), number_.data() + number_.size(), d);
    const bool ok = ec == std::errc() && end == number_.data() + number_.size();
    number_.clear();
    return ok && put(d);
  }
  bool on_bool(bool b, json::error_code&) { return put(b); }
  bool on_null(json::error_code&) { return put(nullptr); }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  struct Frame {
    json::value container;
    std::string key;
  };

  bool put(json::value v) {
    if (stack_.empty()) {
      result = std::move(v);
    } else if (auto* obj = stack_.back().container.if_object()) {
      // A repeated key keeps one member, so the re-rendered line comes out shorter.
      (*obj)[stack_.back().key] = std::move(v);
    } else {
      stack_.back().container.as_array().push_back(std::move(v));
    }
    return true;
  }
  bool close() {
    // The container is moved out before its frame is popped, then handed to the parent. In
    // {"a":[1]} closing the array stores it under "a", and closing the object sets the result.
    json::value done = std::move(stack_.back().container);
    stack_.pop_back();
    return put(std::move(done));
  }

  std::vector<Frame> stack_;
  std::string text_;
  std::string number_;
};

}  // namespace

std::optional<json::value> parse_exact(std::string_view text) {
  json::basic_parser<ExactBuilder> parser{json::parse_options{}};
  json::error_code ec;
  // `false` says that no more input follows, so a bare "12" is finished at its end. Text after the
  // value, as in "1 2", leaves the parse short of the full size or sets an error.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || used != text.size() || !parser.done()) return std::nullopt;
  return std::move(parser.handler().result);
}

// Integers beyond 2^53 may be rounded by the conversion.
double number(const json::value& v) {
  if (v.is_double()) return v.as_double();
  if (v.is_int64()) return static_cast<double>(v.as_int64());
  if (v.is_uint64()) return static_cast<double>(v.as_uint64());
  throw std::runtime_error("not a number: " + jsonval::to_compact(v));
}

}  // namespace test_support
