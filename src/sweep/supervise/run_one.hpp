#pragma once
// A Slurm job's step: one recipe on the allocated node, its records streamed
// into the results directory and its verdict renamed into place at the end.
// The controller alone writes the store.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sweep/plan/recipes.hpp"
#include "sweep/plan/sweep_file.hpp"

namespace sweep {

// Exit status 0 once the verdict file is in place, 1 when it could not be
// written (after a "[sweep] error: " line).
int run_one(const SweepFile& sweep, const Recipe& recipe, const std::string& results_dir,
            std::int64_t benchmark_id);

// What {gpus} stands for inside an allocation: SLURM_JOB_GPUS, else
// CUDA_VISIBLE_DEVICES; nothing when neither is set (the job's gpuIds then).
std::optional<std::string> allocated_gpus();

}  // namespace sweep
