#pragma once
// The job's optional `workload` block: prompts that share their prefix
// (multi-turn sessions over shared system prompts, or a replayed trace)
// instead of the suite's distinct prompts.
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "error/bench_error.hpp"
#include "suite/v2/suite.hpp"

namespace job {

inline constexpr std::uint32_t max_sessions = 100'000;
inline constexpr std::uint32_t max_turns = 64;
inline constexpr std::uint32_t max_system_prompts = 1000;
inline constexpr std::uint32_t max_system_prompt_tokens = 65'536;
inline constexpr double max_think_time_s = 600;
inline constexpr std::uint32_t max_block_tokens = 65'536;

// Conversations: each takes one of `system_prompts` shared system prompts,
// then runs its turns in order, each turn sending the whole history so far.
struct Sessions {
  std::uint32_t sessions = 400;  // per point
  std::uint32_t turns_min = 2;
  std::uint32_t turns_max = 8;
  std::uint32_t system_prompts = 4;
  std::uint32_t system_prompt_tokens = 1024;
  double think_min_s = 0;
  double think_max_s = 0;
  friend bool operator==(const Sessions&, const Sessions&) = default;
};

// A trace of requests with their arrival times, lengths and prefix blocks,
// replayed as one open-loop point.
struct Trace {
  std::string file;
  double speed = 1.0;
  std::uint32_t block_tokens = 512;
  // Not a key of the block: the cap on requests in flight, a load's default,
  // lowered to what the descriptor limit allows.
  std::uint32_t max_in_flight = 1024;
  friend bool operator==(const Trace&, const Trace&) = default;
};

using Workload = std::variant<Sessions, Trace>;

// The block as the job gives it (`value` is the member's value; null is no
// block), checked against the job's objective and whether it has a load.
error::Result<std::optional<Workload>> read_workload(const boost::json::value& value,
                                                     std::optional<suite::v2::Objective> objective,
                                                     bool has_load);

}  // namespace job
