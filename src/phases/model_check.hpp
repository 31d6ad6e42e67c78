#pragma once
// Servers that serve one model often ignore the request's model name, so a
// misspelt name runs a whole benchmark unnoticed. The models endpoint says
// what the server has.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "phases/run_context.hpp"

namespace phases {

// The "[bench] " line saying that `model` is not among the ids of a models
// answer (`{"data":[{"id":...},...]}`), naming a few of them; nothing when
// it is listed or the answer is not such a list.
std::optional<std::string> model_not_listed_line(std::string_view model, std::string_view body);

// Reads the models endpoint once and writes that line when it applies. An
// unreachable server or an odd answer says nothing: the warm-up tells.
boost::asio::awaitable<void> check_model_listed(const RunContext& ctx);

}  // namespace phases
