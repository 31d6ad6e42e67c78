#pragma once
// An engine that dies during a point still leaves that point's figures, and
// when they are the best of the run they become the headline: the records
// stay as they are, the user is told where the numbers come from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "records/ladder_records.hpp"

namespace phases {

// The point during which the engine stopped answering.
struct EngineStop {
  std::uint32_t concurrency = 0;
  bool bisection = false;
  std::size_t failed = 0;
  std::size_t sent = 0;
};

// The "[bench] " line saying that the headline point (the first point of
// the highest throughput) is the one where the engine stopped answering,
// with its error rate; nothing when it is another point.
std::optional<std::string> stopped_engine_headline_line(
    std::span<const records::LadderPoint> points, const std::optional<EngineStop>& stop);

}  // namespace phases
