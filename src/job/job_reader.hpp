#pragma once
// The typed reader of the job text: one JSON object of the RawJob shape.
#include <string_view>

#include "error/bench_error.hpp"
#include "job/raw_job.hpp"

namespace job {

// Reads `text` (one JSON value, whitespace around it allowed) into a RawJob.
// Faults are JobJson errors whose text ends in " at line L column C".
error::Result<RawJob> read_raw_job(std::string_view text);

}  // namespace job
