/*
 * Turns the body of a failed answer into one message. The body is parsed as JSON and its known
 * members are tried in a fixed order. One that does not parse, is no object or has none of them is
 * returned as trimmed text.
 */
#include "generator/error_words.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <optional>

#include "text/utf8.hpp"

namespace generator {
namespace {

std::optional<std::string> string_member(const boost::json::object& o, std::string_view key) {
  if (const auto* v = o.if_contains(key); v != nullptr && v->is_string())
    return std::string(v->get_string());
  return std::nullopt;
}

// The words of a JSON error document: vLLM's {"object":"error","message":...},
// llama.cpp's and OpenAI's {"error":{"message":...}}, FastAPI's {"detail":...}.
std::optional<std::string> words_of_error_document(std::string_view body) {
  boost::system::error_code ec;
  const auto doc = boost::json::parse(body, ec);
  if (ec || !doc.is_object()) return std::nullopt;
  const auto& o = doc.get_object();
  if (const auto* error = o.if_contains("error")) {
    if (error->is_string()) return std::string(error->get_string());
    // An error object without a string message does not end the search:
    // {"error":{"code":5},"detail":"busy"} yields busy.
    if (error->is_object())
      if (auto m = string_member(error->get_object(), "message")) return m;
  }
  if (auto m = string_member(o, "message")) return m;
  return string_member(o, "detail");
}

}  // namespace

std::string error_words(std::string_view body) {
  if (auto words = words_of_error_document(body)) return *std::move(words);
  return std::string(text::trim_white_space(body));
}

}  // namespace generator
