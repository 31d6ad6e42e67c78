/*
 * Reads two engine endpoints and turns their answers into a KV capacity estimate. Either read may
 * fail on its own and merely leaves its fields empty, so the estimate is always attempted; when it
 * has no capacity, the missing inputs are named in a diagnostic line.
 */
#include "phases/capacity_phase.hpp"

#include <boost/json/parse.hpp>
#include <chrono>
#include <cmath>

#include "http/get.hpp"
#include "jsonval/numeric.hpp"
#include "protocol/diagnostic_line.hpp"
#include "text/utf8.hpp"

namespace phases {
namespace {

// An engine that accepts the connection and never answers must not hold the
// run forever; the bound matches the stream reader's own wait.
constexpr std::chrono::milliseconds engine_get_timeout = std::chrono::seconds(180);

}  // namespace

// These are the policy's nominal sizes, not counts taken from a real request.
double tokens_per_request(suite::v2::LoadProfile profile) {
  const auto& p = suite::v2::policy(profile);
  return p.nominal_prompt_tokens + p.fixed_output_len;
}

std::optional<double> parse_max_model_len(std::string_view body) {
  boost::system::error_code ec;
  boost::json::parse_options options;
  // Deeper nesting makes the parser set ec, so it ends as nullopt just as malformed text does.
  options.max_depth = 64;
  auto value = boost::json::parse(body, ec, {}, options);
  if (ec || !value.is_object()) return std::nullopt;
  const auto* data = value.get_object().if_contains("data");
  // front() below needs an element, so an empty model list ends here.
  if (data == nullptr || !data->is_array() || data->get_array().empty()) return std::nullopt;
  auto len = jsonval::num(&data->get_array().front(), "max_model_len");
  // The negated comparison refuses 0 and negative lengths, and would refuse a NaN as well.
  if (!len || !(*len > 0)) return std::nullopt;
  return len;
}

boost::asio::awaitable<records::CapacityInputs> read_capacity_inputs(const RunContext& ctx) {
  records::CapacityInputs inputs;
  auto metrics = co_await http::get(ctx.client, ctx.job.base_url + "/metrics", engine_get_timeout);
  if (metrics) {
    auto info = ladder::parse_cache_config_info(text::lossy_utf8(metrics->body));
    inputs.num_gpu_blocks = info.num_gpu_blocks;
    inputs.block_size = info.block_size;
  }
  // Starts only after the first read has ended, so two unanswered reads can hold the phase for 180
  // + 180 = 360 seconds.
  auto models = co_await http::get(ctx.client, ctx.job.base_url + "/v1/models", engine_get_timeout);
  if (models) inputs.max_model_len = parse_max_model_len(models->body);
  co_return inputs;
}

std::optional<std::string> kv_capacity_null_line(const records::KvCapacity& capacity) {
  if (capacity.kv_capacity) return std::nullopt;
  const auto& in = capacity.inputs;
  std::string why;
  // One missing cache figure is enough for this reason, and a missing max_model_len is added to
  // it. With both cache figures present, max_model_len is the input left to name.
  if (!in.num_gpu_blocks || !in.block_size) {
    why = "the engine's /metrics has no " + std::string(suite::v2::capacity_metric_cache_info) +
          " line with num_gpu_blocks and block_size (only vLLM publishes it)";
    if (!in.max_model_len) why += ", and /v1/models gives no max_model_len";
  } else {
    why = "/v1/models gives no max_model_len for the first model";
  }
  return "[bench] kv_capacity is null: " + why;
}

boost::asio::awaitable<records::KvCapacity> run_capacity_phase(const RunContext& ctx) {
  ctx.emitter.phase("capacity");
  auto inputs = co_await read_capacity_inputs(ctx);
  auto capacity = ladder::compute_kv_capacity(inputs, tokens_per_request(ctx.job.profile));
  if (auto line = kv_capacity_null_line(capacity)) protocol::write_diagnostic(*line);
  co_return capacity;
}

}  // namespace phases
