// Start-up cost of loading a full corpus, and the per-request cost of one
// vision picture as a data URL.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "corpus/corpus.hpp"
#include "corpus/load.hpp"

namespace {

namespace fs = std::filesystem;

// A temporary corpus directory with 1000 distinct prompts of ~600 bytes.
struct TempCorpus {
  fs::path dir;
  TempCorpus() {
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the pattern holds the
    // directory's real name only after the call.
    std::string pattern = (fs::temp_directory_path() / "corpus-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    // The stream closes when the constructor ends, so the file is fully written before a benchmark
    // loads it.
    std::ofstream out(dir / "balanced.jsonl", std::ios::binary);
    for (int i = 0; i < 1000; ++i) {
      out << "{\"prompt\":\"Question " << i << ": ";
      // The words cycle through 97 names, starting 7 further on for each prompt: prompt 14 starts
      // at 98 % 97 = 1. As 60 is below 97, no word repeats within a prompt.
      for (int w = 0; w < 60; ++w) out << "token" << (i * 7 + w) % 97 << ' ';
      out << "\",\"source\":\"bench\"}\n";
    }
  }
  ~TempCorpus() { fs::remove_all(dir); }
};

void BM_LoadCorpus1000(benchmark::State& state) {
  // Built before the loop, so that writing the file is not timed.
  const TempCorpus corpus_dir;
  // Arg(0) loads with no objective and Arg(1) with Serving; the label tells the two rows apart.
  const auto objective = state.range(0) != 0 ? std::optional(suite::v2::Objective::Serving)
                                             : std::optional<suite::v2::Objective>();
  for (auto _ : state) {
    const auto loaded =
        corpus::load(suite::v2::LoadProfile::Balanced, objective, corpus_dir.dir.string());
    if (!loaded) state.SkipWithError(loaded.error().display().c_str());
    benchmark::DoNotOptimize(loaded->version.data());
  }
  state.SetLabel(state.range(0) != 0 ? "sampled" : "fixed");
}
BENCHMARK(BM_LoadCorpus1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VisionImageUrl336(benchmark::State& state) {
  corpus::Corpus corpus;
  corpus.image = suite::v2::ImageSpec{1, 336, 336};
  // Declared outside the loop so that the last URL's length is left for the counter.
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto urls = corpus.next_image_urls();
    if (!urls) state.SkipWithError(urls.error().display().c_str());
    bytes = (*urls)[0].size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["url_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_VisionImageUrl336)->Unit(benchmark::kMillisecond);

}  // namespace
