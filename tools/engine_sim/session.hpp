#pragma once
// One client connection: reads requests with keep-alive and answers them —
// the completion streams, the engine's metrics and models endpoints, and the
// simulator's own /sim/* endpoints.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>

#include "kv_cache.hpp"
#include "metrics_page.hpp"
#include "prefix_cache.hpp"
#include "scheduler.hpp"
#include "sim_options.hpp"
#include "sim_stats.hpp"

namespace engine_sim {

// State shared by every connection for the life of the process.
struct Engine {
  explicit Engine(SimOptions o)
      : opts(std::move(o)),
        scheduler(opts.capacity),
        kv(kv_pool_tokens(opts.num_gpu_blocks, opts.block_size)),
        start_seconds(now_seconds()) {
    if (opts.prefix_cache) prefix.emplace();
  }

  static std::int64_t now_seconds();

  const SimOptions opts;
  Scheduler scheduler;
  KvCache kv;
  std::optional<PrefixCache> prefix;  // only with --prefix-cache on
  MetricsPage metrics_page;
  SimStats stats;
  const std::int64_t start_seconds;
  std::atomic<std::uint64_t> next_id{1};
};

// Runs until the peer closes the connection or a response ends it.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, Engine& engine);

}  // namespace engine_sim
