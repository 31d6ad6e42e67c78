#pragma once
// Measuring one concurrency point with its power window, and its point record.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "phases/run_context.hpp"
#include "records/ladder_records.hpp"
#include "records/request_sample.hpp"

namespace phases {

// Says once per run, when a request was refused as unauthorized, what the
// API key has to do with it.
void tell_about_the_api_key(RunNotes& notes, std::span<const records::RequestSample> samples);

// Says what went wrong in a point: its failed requests, an engine that
// stopped answering, the API key, a prompt the engine cut.
void tell_about_the_point(const RunContext& ctx, std::uint32_t concurrency, bool bisection,
                          std::span<const records::RequestSample> samples);

boost::asio::awaitable<records::LadderPoint> measure_point(const RunContext& ctx,
                                                           std::uint32_t concurrency,
                                                           std::uint32_t prompts, bool bisection);

// The point summary: a few metrics as reals (null when absent), power and the bisection flag.
boost::json::object point_summary(const records::LadderPoint& point);

void emit_point(const protocol::Emitter& emitter, std::string_view phase,
                const records::LadderPoint& point);
// The record, then the engine's line about the point.
void emit_point(const RunContext& ctx, std::string_view phase, const records::LadderPoint& point);

// Throughput of the first point measured at `concurrency`.
std::optional<double> throughput_at(std::span<const records::LadderPoint> points,
                                    std::uint32_t concurrency);

// Whether the point's metrics report at least one completed request.
bool completed_any(const records::LadderPoint& point);

}  // namespace phases
