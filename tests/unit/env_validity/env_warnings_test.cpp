/*
 * Checks which warning codes a bundle of run evidence produces, and how that evidence is written
 * out with its thresholds as compact JSON. Small builders start from a default EnvEvidence and set
 * just the members a row is about, so the rest counts as unknown. The evidence goes through
 * decide_env_warnings, and for the summary the resulting codes go on to summarize_env_warnings
 * together with it.
 */
#include "env_validity/env_warnings.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <limits>
#include <string>
#include <vector>

#include "jsonval/json_text.hpp"

namespace env_validity {
namespace {

using Readings = std::vector<records::ThrottleReading>;
using Codes = std::vector<std::string_view>;

// Bits of a reading's first member, which can be OR-ed together. In the rows below hw_slowdown,
// sw_thermal and power_brake count as hot, while idle and sw_power_cap yield no warning.
constexpr std::uint64_t idle = 0x1;
constexpr std::uint64_t sw_power_cap = 0x4;
constexpr std::uint64_t hw_slowdown = 0x8;
constexpr std::uint64_t sw_thermal = 0x20;
constexpr std::uint64_t hw_thermal = 0x40;
constexpr std::uint64_t power_brake = 0x80;

EnvEvidence locked(double mhz, Readings readings) {
  EnvEvidence e;
  e.locked_clock_mhz = mhz;
  e.throttle_readings = std::move(readings);
  return e;
}

// Sets one member through a pointer to member. A zero set here is known evidence, unlike a member
// left alone: the summary writes zero cores as 0 but absent cores as null.
EnvEvidence with(auto field, auto value) {
  EnvEvidence e;
  e.*field = value;
  return e;
}

// An empty optional leaves that part unknown, so a row can show what decides: width 4 warns with
// no bandwidth given, width 8 does not.
EnvEvidence pcie(std::optional<std::uint32_t> gen, std::optional<std::uint32_t> width,
                 std::optional<double> bandwidth) {
  EnvEvidence e;
  e.pcie_min_gen = gen;
  e.pcie_min_width = width;
  e.pcie_bandwidth_gbps = bandwidth;
  return e;
}

TEST(DecideEnvWarnings, EachRuleWithItsThresholds) {
  struct Case {
    const char* name;
    EnvEvidence evidence;
    Codes expected;
  };
  // NaN compares false with any number, so a plain `nan < 5` would not fire.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The clock rule needs two hot readings strictly under 0.95 times the locked clock. For 1410
  // that is 1339.5, so 1300 and 1330 count and 1400 does not; for 1000 it is 950, so two readings
  // of 950 stay plain throttling.
  const std::vector<Case> cases = {
      {"no evidence, no warning", {}, {}},
      {"two hot readings under 0.95 x 1410",
       locked(1410, {{hw_slowdown, 1300, 0}, {sw_thermal, 1330, 1}, {hw_thermal, 1400, 0}}),
       {clock_below_bucket}},
      {"one hot reading under the floor is plain throttling",
       locked(1410, {{hw_slowdown, 1300, 0}, {hw_thermal, 1400, 0}}),
       {thermal_throttle}},
      {"cool readings under the floor do not count",
       locked(1410, {{power_brake, 1300, 0}, {idle, 1000, 0}, {sw_power_cap, 1000, 1}}),
       {thermal_throttle}},
      {"the floor itself is not under it",
       locked(1000, {{hw_slowdown, 950, 0}, {hw_slowdown, 950, 1}}),
       {thermal_throttle}},
      {"a failed clock query is never under the floor",
       locked(1410, {{hw_slowdown, 0.0, 0}, {hw_slowdown, 0.0, 1}}),
       {thermal_throttle}},
      {"without a locked clock hot readings are plain throttling",
       locked(0, {{hw_slowdown, 100, 0}, {hw_slowdown, 100, 1}}),
       {thermal_throttle}},
      {"idle and software power cap are not hot",
       locked(1410,
              {{idle, 500, 0}, {sw_power_cap, 500, 1}, {idle | sw_power_cap | 0x100, 500, 0}}),
       {}},
      {"new PCIe errors", with(&EnvEvidence::pcie_new_errors, std::uint32_t{1}), {pcie_errors}},
      {"no new PCIe errors", with(&EnvEvidence::pcie_new_errors, std::uint32_t{0}), {}},
      {"sound link and bandwidth", pcie(3, 16, 24.5), {}},
      {"bandwidth under 5 GB/s", pcie(3, 16, 4.9), {pcie_bandwidth_low}},
      {"bandwidth of exactly 5 GB/s", pcie(3, 16, 5.0), {}},
      {"width 8 without bandwidth", pcie(std::nullopt, 8, std::nullopt), {}},
      {"width 4 with good bandwidth", pcie(4, 4, 24.5), {pcie_bandwidth_low}},
      {"width 4 without bandwidth", pcie(std::nullopt, 4, std::nullopt), {pcie_bandwidth_low}},
      {"generation 2", pcie(2, 16, std::nullopt), {pcie_bandwidth_low}},
      {"generation and width 0 say nothing", pcie(0, 0, std::nullopt), {}},
      {"bandwidth NaN, zero or negative defers to the link", pcie(3, 16, nan), {}},
      {"negative bandwidth with a low link", pcie(1, 16, -1.0), {pcie_bandwidth_low}},
      {"zero bandwidth with a sound link", pcie(3, 16, 0.0), {}},
      {"four cores", with(&EnvEvidence::cpu_physical_cores, std::uint32_t{4}), {}},
      {"three cores", with(&EnvEvidence::cpu_physical_cores, std::uint32_t{3}), {cpu_below_floor}},
      {"zero cores", with(&EnvEvidence::cpu_physical_cores, std::uint32_t{0}), {}},
      {"short stops",
       with(&EnvEvidence::short_stop_requests, std::uint64_t{3}),
       {output_length_not_imposed}},
      {"no short stops", with(&EnvEvidence::short_stop_requests, std::uint64_t{0}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide_env_warnings(c.evidence), c.expected);
  }
}

EnvEvidence everything_wrong() {
  // Both readings lie under 1339.5, so the clock code replaces thermal_throttle. Generation 1 and
  // 1.5 GB/s each call for pcie_bandwidth_low, yet it is expected once.
  EnvEvidence e = locked(1410, {{hw_slowdown, 1300, 0}, {hw_slowdown, 1200, 1}});
  e.pcie_new_errors = 7;
  e.pcie_min_gen = 1;
  e.pcie_bandwidth_gbps = 1.5;
  e.cpu_physical_cores = 2;
  e.short_stop_requests = 4;
  return e;
}

TEST(DecideEnvWarnings, CodesComeInRuleOrder) {
  EXPECT_EQ(decide_env_warnings(everything_wrong()),
            (Codes{clock_below_bucket, pcie_errors, pcie_bandwidth_low, cpu_below_floor,
                   output_length_not_imposed}));
}

std::string summary_text(const EnvEvidence& e) {
  // The summary is handed the codes, so both calls must see the same evidence for `warnings` to
  // match the rest.
  auto codes = decide_env_warnings(e);
  return jsonval::to_compact(summarize_env_warnings(e, codes));
}

TEST(SummarizeEnvWarnings, StatesEvidenceAndThresholds) {
  struct Case {
    const char* name;
    EnvEvidence evidence;
    std::string expected;
  };
  // The hot reading has clock 0.0, a failed query: it still sets thermal_throttled and counts in
  // `samples`, but the minimum comes from 1395 and 1402.
  EnvEvidence hot_unread = locked(1410, {{hw_slowdown, 0.0, 0}, {idle, 1395, 1}, {idle, 1402, 0}});
  hot_unread.cpu_physical_cores = 0;
  // JSON has no infinity, so this bandwidth is expected as null.
  hot_unread.pcie_bandwidth_gbps = std::numeric_limits<double>::infinity();
  // Texts are compared whole, so key order and number format matter. The floor 1339.5 appears as
  // 1340.0, rounded to a whole number.
  const std::vector<Case> cases = {
      {"nothing known (a run on the null sampler, disqualified)",
       {},
       R"({"clock_floor_mhz":null,"cpu_floor":4,"cpu_physical_cores":null,"min_sm_clock_mhz":null,)"
       R"("pcie_bandwidth_gbps":null,"pcie_min_gen":null,"pcie_min_width":null,"pcie_new_errors":null,)"
       R"("samples":0,"short_stop_requests":null,"thermal_throttled":false,"warnings":[]})"},
      {"everything known and wrong", everything_wrong(),
       R"({"clock_floor_mhz":1340.0,"cpu_floor":4,"cpu_physical_cores":2,"min_sm_clock_mhz":1200.0,)"
       R"("pcie_bandwidth_gbps":1.5,"pcie_min_gen":1,"pcie_min_width":null,"pcie_new_errors":7,)"
       R"("samples":2,"short_stop_requests":4,"thermal_throttled":true,)"
       R"("warnings":["clock_below_bucket","pcie_errors","pcie_bandwidth_low","cpu_below_floor",)"
       R"("output_length_not_imposed"]})"},
      {"an unread clock does not lower the minimum; zero cores are written", hot_unread,
       R"({"clock_floor_mhz":1340.0,"cpu_floor":4,"cpu_physical_cores":0,"min_sm_clock_mhz":1395.0,)"
       R"("pcie_bandwidth_gbps":null,"pcie_min_gen":null,"pcie_min_width":null,"pcie_new_errors":null,)"
       R"("samples":3,"short_stop_requests":null,"thermal_throttled":true,)"
       R"("warnings":["thermal_throttle"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary_text(c.evidence), c.expected);
  }
}

}  // namespace
}  // namespace env_validity
