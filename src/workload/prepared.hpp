#pragma once
// What a run's workload block needs before the first request: the trace
// read and checked, the shared system prompts made, and the version text
// that names exactly this workload.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/bench_error.hpp"
#include "job/workload_block.hpp"
#include "workload/trace.hpp"

namespace workload {

struct Prepared {
  std::optional<job::Workload> block;       // absent: the suite's own prompts
  std::optional<Trace> trace;               // for a trace block
  std::vector<std::string> system_prompts;  // for a sessions block

  // The block when it is of that kind, else null.
  const job::Trace* trace_block() const {
    return block && trace ? std::get_if<job::Trace>(&*block) : nullptr;
  }
  const job::Sessions* sessions_block() const {
    return block ? std::get_if<job::Sessions>(&*block) : nullptr;
  }
};

// Reads the block's trace (its errors are corpus errors naming the line).
error::Result<Prepared> prepare(const std::optional<job::Workload>& block);

// `corpus_version` with the workload's tag before its '@':
// "+sessions-<fp>" or "+trace-<fp>", where fp is 12 hex digits of a SHA-256
// over the block's settings, the trace file's SHA-256 and the corpus
// version. Unchanged without a block, so the suite's version stays as it is.
std::string versioned(std::string_view corpus_version, const Prepared& prepared);

}  // namespace workload
