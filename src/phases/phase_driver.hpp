#pragma once
// The course of one benchmark run: warm-up, probe, fitness, the ladder, the
// later phases for full-ladder objectives, and the result record.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "error/bench_error.hpp"
#include "phases/run_context.hpp"
#include "power/gpu_sampler.hpp"

namespace phases {

inline constexpr std::string_view vision_unavailable_reason =
    "profile_unavailable: engine or model does not accept multimodal image input";

// Starts the run monitor over `sampler`, runs the phases and stops the
// monitor whatever their outcome. The workers run on `client`'s lanes only.
boost::asio::awaitable<error::Result<void>> run(const job::Job& job, const corpus::Corpus& corpus,
                                                std::shared_ptr<const power::GpuSampler> sampler,
                                                const protocol::Emitter& emitter,
                                                http::HttpClient& client, const SideLoops& side,
                                                const workload::Prepared& workload);

// Writes exactly one result record on success, none on error.
boost::asio::awaitable<error::Result<void>> run_phases(const RunContext& ctx);

}  // namespace phases
