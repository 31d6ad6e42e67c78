/*
 * Runs harness load to completion and returns what the point runner recorded. Each call builds its
 * own runtime and HTTP client, so nothing is kept between calls, and it blocks in rt.run until the
 * point ends. The clients are created on the runtime's executors, so the runtime is declared first
 * and destroyed last.
 */
#include "harness_point.hpp"

#include <algorithm>
#include <thread>

#include "generator/session_runner.hpp"
#include "http/client.hpp"
#include "phases/engine_watch.hpp"
#include "runtime/runtime.hpp"
#include "workload/sessions.hpp"

namespace bench {

generator::PointRun run_harness_point(const corpus::Corpus& corpus, const std::string& base_url,
                                      std::uint32_t concurrency, std::uint32_t prompts, bool warm,
                                      bool read_engine) {
  // One event loop per core and the page reader's loop beside them, as the
  // program's runtime has.
  runtime::Runtime rt(std::max(1u, std::thread::hardware_concurrency()), 1);
  auto client = http::HttpClient::create(rt.executors()).value();
  auto page_reader = http::HttpClient::create(rt.side_executors().front()).value();
  generator::PointRun run;
  phases::EngineWatch watch;
  // With warm, a concurrency of 64 and 1024 prompts, this runs 64 requests and then 1024 on the
  // same client; without warm the first count is 0 and is skipped. Each pass overwrites run, so
  // the warm-up's result is dropped.
  for (std::uint32_t count : {warm ? concurrency : 0u, prompts}) {
    if (count == 0) continue;
    auto point = generator::run_point(*client, corpus, base_url, "sim-model", concurrency, count);
    run = (read_engine ? rt.run(watch.around(*page_reader, base_url, "sim-model", std::move(point)))
                       : rt.run(std::move(point)))
              .value();
  }
  return run;
}

generator::PointRun run_harness_sessions(const corpus::Corpus& corpus, const std::string& base_url,
                                         std::uint32_t concurrency, const job::Sessions& block) {
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one loop.
  runtime::Runtime rt(std::max(1u, std::thread::hardware_concurrency()), 1);
  auto client = http::HttpClient::create(rt.executors()).value();
  const auto prompts = workload::system_prompts(block);
  return rt
      .run(generator::run_session_point(*client, {corpus, block, prompts, base_url, "sim-model", 0},
                                        concurrency))
      .value();
}

}  // namespace bench
