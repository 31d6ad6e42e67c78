// The stream reader's hot path: cutting a recorded vLLM answer into lines
// and handling every event, as one stream of ~1000 tokens arrives.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "generator/stream_state.hpp"

namespace {

constexpr int kTokens = 1000;

// A vLLM /v1/completions answer: one event per token, the finish chunk, the
// usage chunk and [DONE], cut into network chunks of 60 to 460 bytes (mostly
// one event each, some coalesced, some split mid-event).
std::vector<std::string> recorded_stream() {
  const std::string head =
      R"(data: {"id":"cmpl-5d1f0c6b2a9e4f7c8b3a2d1e0f9c8b7a","object":"text_completion","created":1718000000,"model":"meta-llama/Llama-3.1-8B-Instruct","choices":[{"index":0,"text":")";
  const std::vector<std::string> words = {" the", " model",       " answers",        ",",   " and",
                                          "\\n",  " caf\xC3\xA9", " \\\"quoted\\\"", " 42", "."};
  std::string stream;
  for (int i = 0; i < kTokens; ++i) {
    stream += head + words[i % words.size()] +
              R"(","logprobs":null,"finish_reason":null,"stop_reason":null}],"usage":null})" +
              "\n\n";
  }
  stream += head +
            R"(","logprobs":null,"finish_reason":"length","stop_reason":null}],"usage":null})"
            "\n\n";
  stream +=
      R"(data: {"id":"cmpl-5d1f0c6b2a9e4f7c8b3a2d1e0f9c8b7a","object":"text_completion","created":1718000000,"model":"meta-llama/Llama-3.1-8B-Instruct","choices":[],"usage":{"prompt_tokens":512,"total_tokens":1512,"completion_tokens":1000}})"
      "\n\n";
  stream += "data: [DONE]\n\n";

  std::vector<std::string> chunks;
  unsigned seed = 1;
  for (std::size_t at = 0; at < stream.size();) {
    seed = seed * 1103515245u + 12345u;
    std::size_t size = 60 + (seed >> 16) % 400;
    chunks.push_back(stream.substr(at, size));
    at += size;
  }
  return chunks;
}

void BM_ScanLinesStream(benchmark::State& state) {
  const auto chunks = recorded_stream();
  std::size_t bytes = 0;
  for (const auto& c : chunks) bytes += c.size();
  std::string buffer;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    generator::StreamState stream(kTokens);
    buffer.clear();
    for (const auto& c : chunks) generator::scan_lines(buffer, c, stream);
    if (stream.tally().content_events != kTokens) state.SkipWithError("events lost");
    auto sample = std::move(stream).finish(t0);
    benchmark::DoNotOptimize(sample);
  }
  // Token events, the finish and usage events and [DONE].
  const double events = kTokens + 3;
  state.counters["events_per_s"] = benchmark::Counter(
      events * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ScanLinesStream);

}  // namespace
