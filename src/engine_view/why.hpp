#pragma once
// Why the run's figures look as they do, from the engine's own view of each
// point: a small table of rules, each giving at most one line that names the
// figures it rests on.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine_view/point_view.hpp"

namespace engine_view {

struct PointFacts {
  std::uint32_t concurrency = 0;
  std::optional<PointView> engine{};
  double throughput = 0;  // output tokens per second
  std::optional<double> p99_ttft_ms{};
  std::optional<double> p99_tpot_ms{};
  std::uint64_t completed = 0;
  std::uint32_t num_prompts = 0;
};

struct RunFacts {
  std::vector<PointFacts> points{};  // in measurement order, repeats included
  std::optional<double> goodput_rps{};
  std::optional<std::uint32_t> c_slo_max{};
  double ttft_limit_ms = 0;
  double tpot_limit_ms = 0;
  // A higher concurrency that adds less than this share of throughput adds
  // nothing: measurement noise alone moves a saturated engine's figure by
  // a few per cent.
  double growth_floor = 0.10;
};

// "[bench] why: …" lines, in the order of the rules table.
std::vector<std::string> why_lines(const RunFacts& run);

}  // namespace engine_view
