/*
 * Reads JSON text into a tree of JsonNode by feeding Boost.JSON's event parser one byte at a time.
 * The reading loop and the handler share `pos`: the loop moves it after each byte, and the handler
 * stamps it on keys and values as their events fire. The handler keeps a stack of open containers,
 * and a new value goes into the innermost one, or into the root when none is open. A fault found
 * by either the parser or the handler comes back as a message with that position.
 */
#include "sweep/plan/json_tree.hpp"

#include <limits>

#include <boost/json/basic_parser_impl.hpp>

namespace sweep {
namespace {

namespace bj = boost::json;

// Builds the tree as the parser's events arrive. The text is fed one byte at
// a time, so `pos` is where the parser stood when each event fired.
class TreeHandler {
 public:
  // basic_parser requires these four limits of its handler. At their maximum they restrict
  // nothing; nesting is bounded by max_depth instead.
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  TextPos pos;
  JsonNode root;
  std::string fault;  // set when the handler stopped the parser

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_object_begin(bj::error_code&) {
    JsonNode& n = place();
    n.is_object = true;
    stack_.push_back(&n);
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    // Set at the closing bracket, so a container's position is its end and not its start.
    stack_.back()->pos = pos;
    stack_.pop_back();
    return true;
  }
  bool on_array_begin(bj::error_code&) {
    JsonNode& n = place();
    n.is_array = true;
    stack_.push_back(&n);
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    stack_.back()->pos = pos;
    stack_.pop_back();
    return true;
  }
  // Keys and strings arrive in pieces. buf_ gathers them for both, so on_key and on_string must
  // leave it empty for the next one.
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
    buf_.append(s.data(), s.size());
    JsonNode& object = *stack_.back();
    // Checked before the member is added, by a scan over the object's earlier keys.
    if (object.find(buf_) != nullptr) {
      fault = "duplicate key \"" + buf_ + "\"";
      // An event that returns false must also set an error code. The code is generic; `fault`
      // carries the real message and replaces the code's text in read_json_tree.
      ec = bj::error::syntax;
      return false;
    }
    // The value node is made empty along with its key, and place() hands it out when the value
    // arrives.
    object.members.push_back({std::move(buf_), pos, std::make_unique<JsonNode>()});
    // A moved-from string has no guaranteed content, so it is cleared explicitly.
    buf_.clear();
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    scalar(bj::value(bj::string(buf_)));
    buf_.clear();
    return true;
  }
  // The parser adds up the digits itself and reports the finished number through one of the next
  // three events.
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t v, bj::string_view, bj::error_code&) { return scalar(v); }
  bool on_uint64(std::uint64_t v, bj::string_view, bj::error_code&) { return scalar(v); }
  bool on_double(double v, bj::string_view, bj::error_code&) { return scalar(v); }
  bool on_bool(bool v, bj::error_code&) { return scalar(v); }
  bool on_null(bj::error_code&) { return scalar(nullptr); }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // The node the next value fills: the root, an array's new item or the
  // value of the member whose key came last.
  JsonNode& place() {
    if (stack_.empty()) return root;
    JsonNode& parent = *stack_.back();
    if (parent.is_array) return parent.items.emplace_back();
    return *parent.members.back().value;
  }
  bool scalar(bj::value v) {
    JsonNode& n = place();
    n.value = std::move(v);
    // A number is known to be over only at the byte after it: in "[12]" its event fires at the
    // bracket, column 4. A string's fires at its closing quote.
    n.pos = pos;
    return true;
  }

  // Raw pointers into the tree. A growing `items` may move its elements, but only closed ones: a
  // new item is added when its array is on top, so no pointer here refers to an earlier item.
  std::vector<JsonNode*> stack_;
  std::string buf_;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string at(TextPos pos) {
  return " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

const JsonNode* JsonNode::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.key == key) return m.value.get();
  return nullptr;
}

bj::value JsonNode::to_value() const {
  if (is_object) {
    bj::object o;
    for (const auto& m : members) o[m.key] = m.value->to_value();
    return o;
  }
  if (is_array) {
    bj::array a;
    for (const auto& item : items) a.push_back(item.to_value());
    return a;
  }
  return value;
}

std::expected<JsonNode, std::string> read_json_tree(std::string_view text) {
  bj::parse_options options;
  // Deeper nesting is a parse error, which also bounds the recursion of to_value on the trees read
  // here.
  options.max_depth = 64;
  bj::basic_parser<TreeHandler> parser(options);
  TreeHandler& h = parser.handler();
  // Runs before the position moves on, so the message names the byte that caused the error.
  const auto failure = [&](const bj::error_code& ec) {
    const std::string what = h.fault.empty() ? ec.message() : h.fault;
    return std::unexpected(what + at(h.pos));
  };
  bj::error_code ec;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (parser.done()) {
      if (!is_space(c)) return std::unexpected("unexpected text after the JSON value" + at(h.pos));
    } else {
      parser.write_some(true, &c, 1, ec);
      if (ec) return failure(ec);
    }
    // Moved only after the byte was parsed, so events see the place of the byte that fired them.
    // UTF-8 continuation bytes add no column: a two-byte letter counts once.
    if (c == '\n') {
      ++h.pos.line;
      h.pos.column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++h.pos.column;
    }
  }
  // A bare number such as 42 is complete only once the parser hears that the text has ended. Empty
  // or cut-off text gets its error here.
  if (!parser.done()) {
    parser.write_some(false, nullptr, 0, ec);
    if (ec) return failure(ec);
  }
  return std::move(h.root);
}

}  // namespace sweep
