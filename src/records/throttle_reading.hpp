#pragma once
// One GPU's throttle state at one sampling moment.
#include <cstdint>

namespace records {

// NVML's nine published clocks-throttle reasons; higher bits are dropped.
inline constexpr std::uint64_t throttle_reasons_mask = 0x1FF;

struct ThrottleReading {
  std::uint64_t reasons = 0;  // 0 when the query failed
  double sm_clock_mhz = 0.0;  // 0.0 when the query failed
  std::uint32_t gpu = 0;      // index from the job's GPU list
  friend bool operator==(const ThrottleReading&, const ThrottleReading&) = default;
};

}  // namespace records
