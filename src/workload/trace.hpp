#pragma once
// A request trace in the published JSON-lines form: one request per line,
// {"timestamp": MS, "input_length": N, "output_length": M, "hash_ids": [...]}.
// Each hash id names a block of prompt text; requests that share leading ids
// share that prefix exactly.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/bench_error.hpp"

namespace workload {

// Bounds that keep a hostile file from taking the memory: one sample is kept
// per request, and a line is read whole.
inline constexpr std::size_t max_trace_requests = 1'000'000;
inline constexpr std::size_t max_trace_line_bytes = 1 << 20;
inline constexpr std::uint32_t max_trace_tokens = 1 << 20;

struct TraceRequest {
  double timestamp_ms = 0;
  std::uint32_t input_length = 0;
  std::uint32_t output_length = 0;
  std::vector<std::uint64_t> hash_ids;
};

struct Trace {
  std::vector<TraceRequest> requests;  // in the file's order, timestamps ascending
  std::string sha256;                  // of the file's bytes, 64 hex digits
};

// Reads `path`. A line that is not such a request is
// `corpus error: PATH line N: ...`; blank lines are skipped.
error::Result<Trace> read_trace(const std::string& path);
// The same for a text already read (`name` stands for the file in errors).
error::Result<Trace> parse_trace(std::string_view text, std::string_view name);

// Request i's instants in seconds from the point's start: timestamp / speed.
std::vector<double> trace_offsets_s(const Trace& trace, double speed);

// Appends the prompt of request `index`: one synthetic block of
// `block_tokens` words per hash id, the whole cut to `input_length` words
// (the last block cut short, blocks past the length left out). When the ids
// do not reach the length, words of the request's own make up the rest.
void append_trace_prompt(std::string& out, const TraceRequest& r, std::size_t index,
                         std::uint32_t block_tokens);

}  // namespace workload
