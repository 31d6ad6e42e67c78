#pragma once
// What each serving engine calls the figures of its own load on its
// Prometheus page. One row per family; teaching the harness a new engine is
// adding its rows.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace engine_view {

enum class Figure : std::size_t {
  running,           // requests in the engine's running batch
  waiting,           // requests queued for a seat in it
  kv_usage,          // fraction of the KV cache in use, 0 to 1
  preemptions,       // sequences evicted from the cache, counter
  generated_tokens,  // output tokens, counter
  prompt_tokens,     // prefill tokens, counter
  prefix_queries,    // tokens looked up in the prefix cache, counter
  prefix_hits,       // of those, tokens found, counter
  cache_hit_rate,    // the engine's own prefix-cache hit rate, 0 to 1
};
inline constexpr std::size_t figure_count = 9;

enum class Kind {
  count,     // a gauge counting requests: summed over label sets
  fraction,  // a gauge between 0 and 1: the largest over label sets
  counter,   // only grows while the engine lives: summed over label sets
};

struct Family {
  std::string_view name;
  Figure figure;
  Kind kind;
};

// When a page carries two families of one figure (an engine that still
// publishes a figure's older name), the earlier row wins.
//
// The prefix cache: vLLM counts tokens looked up and found (named without
// "gpu_" since 0.10, before that with it; a page written without the
// exposition's "_total" names them bare), its older releases publish a hit
// rate gauge, SGLang only a gauge. llama.cpp's server publishes no cache
// figure on its page (prompt and predicted tokens and seconds, decode calls,
// busy slots, KV usage, requests processing and deferred): the reuse it
// reports per response is not an engine-wide series, so nothing is read.
inline constexpr std::array<Family, 27> families{{
    {"vllm:num_requests_running", Figure::running, Kind::count},
    {"vllm:num_requests_waiting", Figure::waiting, Kind::count},
    {"vllm:kv_cache_usage_perc", Figure::kv_usage, Kind::fraction},
    {"vllm:gpu_cache_usage_perc", Figure::kv_usage, Kind::fraction},
    {"vllm:num_preemptions_total", Figure::preemptions, Kind::counter},
    {"vllm:generation_tokens_total", Figure::generated_tokens, Kind::counter},
    {"vllm:prompt_tokens_total", Figure::prompt_tokens, Kind::counter},
    {"vllm:prefix_cache_queries_total", Figure::prefix_queries, Kind::counter},
    {"vllm:prefix_cache_queries", Figure::prefix_queries, Kind::counter},
    {"vllm:gpu_prefix_cache_queries_total", Figure::prefix_queries, Kind::counter},
    {"vllm:gpu_prefix_cache_queries", Figure::prefix_queries, Kind::counter},
    {"vllm:prefix_cache_hits_total", Figure::prefix_hits, Kind::counter},
    {"vllm:prefix_cache_hits", Figure::prefix_hits, Kind::counter},
    {"vllm:gpu_prefix_cache_hits_total", Figure::prefix_hits, Kind::counter},
    {"vllm:gpu_prefix_cache_hits", Figure::prefix_hits, Kind::counter},
    {"vllm:gpu_prefix_cache_hit_rate", Figure::cache_hit_rate, Kind::fraction},
    {"sglang:num_running_reqs", Figure::running, Kind::count},
    {"sglang:num_queue_reqs", Figure::waiting, Kind::count},
    {"sglang:token_usage", Figure::kv_usage, Kind::fraction},
    {"sglang:cache_hit_rate", Figure::cache_hit_rate, Kind::fraction},
    {"tgi_batch_current_size", Figure::running, Kind::count},
    {"tgi_queue_size", Figure::waiting, Kind::count},
    {"llamacpp:requests_processing", Figure::running, Kind::count},
    {"llamacpp:requests_deferred", Figure::waiting, Kind::count},
    {"llamacpp:kv_cache_usage_ratio", Figure::kv_usage, Kind::fraction},
    {"llamacpp:tokens_predicted_total", Figure::generated_tokens, Kind::counter},
    {"llamacpp:prompt_tokens_total", Figure::prompt_tokens, Kind::counter},
}};

// The row of `name`, or nothing for a family the harness does not read.
std::optional<std::size_t> family_row(std::string_view name);

Kind kind_of(Figure figure);

inline constexpr std::size_t index(Figure f) { return static_cast<std::size_t>(f); }

}  // namespace engine_view
