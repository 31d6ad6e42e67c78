#pragma once
// The versioned, machine-readable account of one run carried by the result record.
#include <boost/json/object.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "job/load_block.hpp"
#include "job/workload_block.hpp"
#include "records/ladder_records.hpp"
#include "records/probe_report.hpp"
#include "records/prune_verdict.hpp"
#include "records/rate_point.hpp"
#include "suite/v2/suite.hpp"

namespace reduce {

// What an open-loop run adds: its load and its rate points (the ladder is
// then empty, and the solidity counts the rate points).
struct RateBlob {
  const job::Load* load = nullptr;  // absent for a replayed trace
  std::span<const records::RatePoint> points;
  // A replayed trace: its block, its request count and its file's SHA-256.
  const job::Trace* trace = nullptr;
  std::size_t trace_requests = 0;
  std::string_view trace_sha256;
};

struct BlobInputs {
  std::optional<double> vram_peak_gb;
  const boost::json::object* env_quality = nullptr;  // absent when null
  std::span<const records::LadderPoint> points;
  std::span<const std::string_view> env_warnings;
  const records::RunMeasures& measures;
  const records::ProbeReport* probe = nullptr;  // absent when null
  std::optional<std::string_view> truncated;
  std::optional<std::string_view> disqualified_reason;
  const records::PruneVerdict* pruned = nullptr;  // absent when null
  std::uint32_t max_parallel = 1;
  std::string_view output_len_policy;  // "fixed" or "sampled"
  suite::v2::LoadProfile profile;
  const RateBlob* rate = nullptr;  // absent for the closed-loop ladder
};

boost::json::object build_metrics_blob(const BlobInputs& in);

}  // namespace reduce
