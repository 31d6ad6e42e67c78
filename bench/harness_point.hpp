#pragma once
// The harness's side of the point benchmarks: its runtime, its HTTP client
// and its point runner, set up as the program sets them up. All of that
// lives in this one function because it changes with the client's threading.
#include <cstdint>
#include <string>

#include "corpus/corpus.hpp"
#include "generator/point_runner.hpp"
#include "job/workload_block.hpp"

namespace bench {

// One point of `prompts` requests at `concurrency`. With `warm`, a point of
// `concurrency` requests first opens the connections, as the earlier points
// of a ladder do, and the second point is returned. With `read_engine`, the
// engine's metrics page is read beside every point, as a run does.
generator::PointRun run_harness_point(const corpus::Corpus& corpus, const std::string& base_url,
                                      std::uint32_t concurrency, std::uint32_t prompts, bool warm,
                                      bool read_engine = false);

// One closed-loop point of conversations at `concurrency`: `block.sessions`
// of them, every turn sending its whole history.
generator::PointRun run_harness_sessions(const corpus::Corpus& corpus, const std::string& base_url,
                                         std::uint32_t concurrency, const job::Sessions& block);

}  // namespace bench
