#pragma once
// The job's top-level keys in one place: the scalar fields with their type
// and whether they must be present or may be null, then the blocks that have
// readers of their own. The raw job reader walks this table; the sweep takes
// its list of job keys from it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace job {

enum class FieldType : std::uint8_t { Text, U32, F64, U32List, Pruning };

struct FieldSpec {
  std::string_view key;
  FieldType type;
  bool required;
  bool nullable;  // null reads as absent
};

// Indexes into job_fields. Declaration order matters: the first missing
// required field is the one reported.
enum class JobFieldId : std::uint8_t {
  BaseUrl,
  Model,
  Profile,
  Objective,
  Pruning,
  MaxParallel,
  GpuIds,
  Suite,
  CorpusDir,
  LockedClockMhz,
  CpuPhysicalCores,
  PcieNewErrors,
  PcieMinGen,
  PcieMinWidth,
  PcieBandwidthGbps,
};

inline constexpr std::array<FieldSpec, 15> job_fields{{
    {"baseUrl", FieldType::Text, true, false},
    {"model", FieldType::Text, true, false},
    {"profile", FieldType::Text, true, false},
    {"objective", FieldType::Text, false, true},
    {"pruning", FieldType::Pruning, false, true},
    {"maxParallel", FieldType::U32, false, false},
    {"gpuIds", FieldType::U32List, false, false},
    {"suite", FieldType::Text, false, true},
    {"corpusDir", FieldType::Text, false, true},
    {"lockedClockMhz", FieldType::F64, false, true},
    {"cpuPhysicalCores", FieldType::U32, false, true},
    {"pcieNewErrors", FieldType::U32, false, true},
    {"pcieMinGen", FieldType::U32, false, true},
    {"pcieMinWidth", FieldType::U32, false, true},
    {"pcieBandwidthGbps", FieldType::F64, false, true},
}};

constexpr const FieldSpec& job_field(JobFieldId id) {
  return job_fields[static_cast<std::size_t>(id)];
}

// The blocks: read from the job text after the fields are validated, each
// against the validated objective.
inline constexpr std::string_view load_key = "load";
inline constexpr std::string_view workload_key = "workload";
inline constexpr std::array<std::string_view, 2> job_blocks{load_key, workload_key};

// Whether `key` is one of the job's top-level keys, field or block.
constexpr bool is_job_key(std::string_view key) {
  for (const auto& f : job_fields)
    if (f.key == key) return true;
  for (const auto b : job_blocks)
    if (b == key) return true;
  return false;
}

// Each id names its own row.
static_assert(job_field(JobFieldId::BaseUrl).key == "baseUrl");
static_assert(job_field(JobFieldId::Model).key == "model");
static_assert(job_field(JobFieldId::Profile).key == "profile");
static_assert(job_field(JobFieldId::Objective).key == "objective");
static_assert(job_field(JobFieldId::Pruning).key == "pruning");
static_assert(job_field(JobFieldId::MaxParallel).key == "maxParallel");
static_assert(job_field(JobFieldId::GpuIds).key == "gpuIds");
static_assert(job_field(JobFieldId::Suite).key == "suite");
static_assert(job_field(JobFieldId::CorpusDir).key == "corpusDir");
static_assert(job_field(JobFieldId::LockedClockMhz).key == "lockedClockMhz");
static_assert(job_field(JobFieldId::CpuPhysicalCores).key == "cpuPhysicalCores");
static_assert(job_field(JobFieldId::PcieNewErrors).key == "pcieNewErrors");
static_assert(job_field(JobFieldId::PcieMinGen).key == "pcieMinGen");
static_assert(job_field(JobFieldId::PcieMinWidth).key == "pcieMinWidth");
static_assert(job_field(JobFieldId::PcieBandwidthGbps).key == "pcieBandwidthGbps");
static_assert(static_cast<std::size_t>(JobFieldId::PcieBandwidthGbps) + 1 == job_fields.size());

}  // namespace job
