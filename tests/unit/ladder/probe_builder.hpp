#pragma once
// A probe report in one call, for the tables of cases.
#include <cstdint>
#include <optional>

#include "generator/probe_report.hpp"

namespace ladder_test {

inline generator::ProbeReport probe(std::optional<double> ttft,
                                    std::optional<double> itl = std::nullopt,
                                    std::uint32_t tokens = 0, bool timed_out = false,
                                    bool vision = false) {
  generator::ProbeReport r;
  r.ttft_ms = ttft;
  r.mean_itl_ms = itl;
  r.output_tokens = tokens;
  r.timed_out = timed_out;
  r.vision_unavailable = vision;
  return r;
}

}  // namespace ladder_test
