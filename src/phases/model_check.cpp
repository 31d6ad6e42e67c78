#include "phases/model_check.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <vector>

#include "http/get.hpp"
#include "jsonval/json_text.hpp"
#include "protocol/diagnostic_line.hpp"

namespace phases {
namespace {

// A healthy server lists its models at once; a silent one must not hold the
// start of the run for long.
constexpr std::chrono::milliseconds models_timeout = std::chrono::seconds(5);
constexpr std::size_t models_body_limit = 1 << 20;
// Enough to spot a typo; a server with hundreds of models lists the rest.
constexpr std::size_t ids_shown = 5;
constexpr std::size_t id_chars_shown = 120;

// A JSON string, then escaped for a terminal.
std::string shown(std::string_view text) {
  if (text.size() > id_chars_shown) text = text.substr(0, id_chars_shown);
  return jsonval::escape_controls(jsonval::to_compact(boost::json::value(text)));
}

}  // namespace

std::optional<std::string> model_not_listed_line(std::string_view model, std::string_view body) {
  boost::system::error_code ec;
  const auto doc = boost::json::parse(body, ec);
  if (ec || !doc.is_object()) return std::nullopt;
  const auto* data = doc.get_object().if_contains("data");
  if (data == nullptr || !data->is_array()) return std::nullopt;
  std::vector<std::string_view> ids;
  for (const auto& entry : data->get_array()) {
    const auto* id = entry.is_object() ? entry.get_object().if_contains("id") : nullptr;
    if (id == nullptr || !id->is_string()) continue;
    if (id->get_string() == model) return std::nullopt;
    ids.push_back(id->get_string());
  }
  std::string line =
      "[bench] the model " + shown(model) + " is not among the models the server lists";
  constexpr std::string_view why = "; a server that ignores the name answers with its own model";
  if (ids.empty()) return line + " (it lists none)" + std::string(why);
  line += ": ";
  for (std::size_t i = 0; i < std::min(ids.size(), ids_shown); ++i)
    line += (i == 0 ? "" : ", ") + shown(ids[i]);
  if (ids.size() > ids_shown) line += " and " + std::to_string(ids.size() - ids_shown) + " more";
  return line + std::string(why);
}

boost::asio::awaitable<void> check_model_listed(const RunContext& ctx) {
  auto models = co_await http::get(ctx.client, ctx.job.base_url + "/v1/models", models_timeout,
                                   models_body_limit);
  if (!models || models->status != 200) co_return;
  if (auto line = model_not_listed_line(ctx.job.model, models->body))
    protocol::write_diagnostic(*line);
}

}  // namespace phases
