#pragma once
// Open-file limits: a point at maxParallel holds one socket per worker at
// once, and a soft limit of 1024 (the usual default) runs out long before a
// hard limit of a million does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace descriptor_limit {

// Raises the soft RLIMIT_NOFILE to the hard limit and returns the soft limit
// then in force; absent when it cannot be read.
std::optional<std::uint64_t> raise_to_hard();

// The descriptors a run at `max_parallel` holds at its peak: one socket per
// worker, each event loop's own descriptors, standard input, output and
// error, and some to spare for files and the name resolver.
std::uint64_t needed(std::uint32_t max_parallel, std::size_t event_loops);

// The "[bench] " line saying that `limit` is below what `max_parallel`
// needs, with the numbers; nothing when it is enough.
std::optional<std::string> shortfall_line(std::uint64_t limit, std::uint32_t max_parallel,
                                          std::size_t event_loops);

// Under a load, the cap on requests in flight that `limit` allows, when it
// is below `max_in_flight` (each request in flight holds a socket); nothing
// when the limit is enough.
std::optional<std::uint32_t> in_flight_cap(std::uint64_t limit, std::uint32_t max_in_flight,
                                           std::size_t event_loops);
// The "[bench] " line saying so.
std::string in_flight_cap_line(std::uint64_t limit, std::uint32_t max_in_flight, std::uint32_t cap);

}  // namespace descriptor_limit
