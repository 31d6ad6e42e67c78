#pragma once
// A probe report in one call, for the tables of cases.
#include <cstdint>
#include <optional>

#include "records/probe_report.hpp"

namespace ladder_test {

inline records::ProbeReport probe(std::optional<double> ttft,
                                  std::optional<double> itl = std::nullopt,
                                  std::uint32_t tokens = 0, bool timed_out = false,
                                  bool vision = false) {
  records::ProbeReport r;
  r.ttft_ms = ttft;
  r.mean_itl_ms = itl;
  r.output_tokens = tokens;
  r.timed_out = timed_out;
  r.vision_unavailable = vision;
  return r;
}

}  // namespace ladder_test
