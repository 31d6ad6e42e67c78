#pragma once
// Asking the engine how large its KV cache is and how long a context it takes.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ladder/capacity_estimate.hpp"
#include "phases/run_context.hpp"

namespace phases {

// Prompt plus output tokens of one request of the profile.
double tokens_per_request(suite::v2::LoadProfile profile);

// `data[0].max_model_len` of a models answer when it is a number above 0.
std::optional<double> parse_max_model_len(std::string_view body);

// GETs /metrics and /v1/models; whatever cannot be read is absent.
boost::asio::awaitable<records::CapacityInputs> read_capacity_inputs(const RunContext& ctx);

// The "[bench] " line saying why kv_capacity is null, or nothing when it
// is known.
std::optional<std::string> kv_capacity_null_line(const records::KvCapacity& capacity);

// Emits the "capacity" phase and returns the estimate, saying why when it
// has no kv_capacity; never fails.
boost::asio::awaitable<records::KvCapacity> run_capacity_phase(const RunContext& ctx);

}  // namespace phases
