#pragma once
// A JSON document kept with where each value and key sits in the text, so a
// reader that checks meaning (not only syntax) can still say "at line L
// column C". Object members keep the file's order.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

namespace sweep {

struct TextPos {
  std::size_t line = 1;
  std::size_t column = 1;
};

// " at line L column C".
std::string at(TextPos pos);

struct JsonNode;
struct JsonMember {
  std::string key;
  TextPos key_pos;
  std::unique_ptr<JsonNode> value;
};

struct JsonNode {
  TextPos pos;               // where the value ends being read
  boost::json::value value;  // scalars only; containers keep their parts below
  bool is_object = false;
  bool is_array = false;
  std::vector<JsonMember> members;
  std::vector<JsonNode> items;

  // The member named `key`, or null.
  const JsonNode* find(std::string_view key) const;
  // The whole value, containers included.
  boost::json::value to_value() const;
};

// One JSON value (whitespace around it allowed). A syntax fault, or a key
// given twice in one object, is a message ending in " at line L column C".
std::expected<JsonNode, std::string> read_json_tree(std::string_view text);

}  // namespace sweep
