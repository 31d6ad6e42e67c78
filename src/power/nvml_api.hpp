#pragma once
// The handful of NVML entry points the sampler uses, declared from NVML's
// published C interface and bound at run time; nothing is linked.
#include <cstdint>

namespace power::nvml {

using Return = int;  // NVML's return code; 0 is success
inline constexpr Return success = 0;

struct DeviceOpaque;
using Device = DeviceOpaque*;

// The version-2 memory record: every member is bytes except `version`.
struct MemoryV2 {
  unsigned int version;
  unsigned long long total;
  unsigned long long reserved;
  unsigned long long free;
  unsigned long long used;
};
static_assert(sizeof(MemoryV2) == 40);
// The record's size ORed with its version shifted into the top byte.
inline constexpr unsigned int memory_v2_version = sizeof(MemoryV2) | (2u << 24);
static_assert(memory_v2_version == 0x2000028);

inline constexpr int clock_sm = 1;

using InitFn = Return (*)();
using ShutdownFn = Return (*)();
using HandleByIndexFn = Return (*)(unsigned int index, Device* device);
using PowerUsageFn = Return (*)(Device device, unsigned int* milliwatts);
using MemoryInfoFn = Return (*)(Device device, MemoryV2* memory);
using ThrottleReasonsFn = Return (*)(Device device, unsigned long long* reasons);
using ClockInfoFn = Return (*)(Device device, int clock_type, unsigned int* mhz);

}  // namespace power::nvml
