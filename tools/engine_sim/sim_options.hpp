#pragma once
// Command line of the engine simulator: the load model, the engine's reported
// configuration and the fault switches the end-to-end tests turn on.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace engine_sim {

struct SimOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8000;
  std::string model = "sim-model";
  unsigned threads = 1;

  // Load model. "others" is the number of other sequences running.
  // ttft = base + per_seq * others + prefill * prompt_tokens / 1000
  // itl  = base + per_seq * others (re-evaluated for every token)
  double ttft_ms = 10.0;
  double itl_ms = 1.0;
  double ttft_per_seq_ms = 0.0;
  double itl_per_seq_ms = 0.0;
  double prefill_ms_per_ktok = 0.0;
  unsigned capacity = 256;  // most sequences running at once; the rest wait in FIFO order
  std::optional<double> probe_ttft_ms;  // base TTFT of requests with max_tokens == 32
  std::optional<double> probe_itl_ms;   // base ITL of requests with max_tokens == 32
  // Keep prompt blocks for later prompts with the same prefix: their tokens
  // skip the prefill part of TTFT and are reported as cached_tokens.
  bool prefix_cache = false;

  // What the engine reports about itself.
  std::int64_t max_model_len = 32768;
  std::string num_gpu_blocks = "27910";  // text, so "None" can be simulated
  std::string block_size = "16";
  unsigned metrics_status = 200;
  bool no_cache_config = false;
  unsigned models_status = 200;
  std::string metrics_dialect = "vllm";  // whose names the page uses: vllm, sglang, tgi, llamacpp
  std::string metrics_fault;  // html, huge, endless, slow, garbage or reset; empty for none
  // Extra series of the running family, each 0, as an engine with many
  // ranks or adapters publishes: a large page whose figures stay the same.
  std::uint64_t metrics_pad = 0;

  // Output shape.
  unsigned tokens_per_event = 1;
  std::string token_text = " tok";
  std::optional<std::uint64_t> eos_after;  // natural answer length, honoured without ignore_eos
  bool crlf = false;
  // Every event its own HTTP chunk and its own send, the terminating chunk
  // last on its own, as an engine's server writes them. Otherwise events
  // due at the same moment share one chunk (blocks of up to 64 when flooding).
  bool write_per_event = false;
  bool strict_model = false;
  bool enforce_max_model_len = false;
  bool close_after_response = false;

  // Faults.
  unsigned fail_status = 0;
  std::string fail_body;
  std::uint64_t fail_first = 0;
  std::uint64_t fail_every = 0;
  bool refuse_images = false;
  bool stall_before_head = false;
  bool stall_before_first_token = false;
  bool stall_after_first_token = false;
  std::optional<std::uint64_t> drop_after_tokens;
  bool malformed_events = false;
  bool split_events = false;
  unsigned split_gap_us = 100;
  std::optional<std::uint64_t> short_stop_after;
  bool no_done = false;
  bool no_usage = false;
  bool ignore_min_tokens = false;
  bool ignore_ignore_eos = false;
};

struct ShowHelp {};
struct ParseFailure {
  std::string message;
};
using ParseOutcome = std::variant<SimOptions, ShowHelp, ParseFailure>;

// Accepts "--name value" and "--name=value". --fast zeroes every delay.
ParseOutcome parse_options(const std::vector<std::string>& args);

std::string help_text();

}  // namespace engine_sim
