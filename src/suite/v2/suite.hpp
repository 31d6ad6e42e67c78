#pragma once
// Suite "bench-v2": the fixed numbers, load profiles and objectives that make
// two runs comparable, and the concurrency ladder.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace suite::v2 {

inline constexpr std::string_view suite = "bench-v2";
inline constexpr std::int64_t metrics_blob_version = 6;
// The latency objective, judged on a point's p99s.
struct Slo {
  double ttft_ms;        // time to first token
  double tpot_ms;        // time per output token (recorded as "itl_ms")
  double good_fraction;  // share of prompts that must meet both for goodput to count
};
inline constexpr Slo slo{1000.0, 50.0, 0.99};
inline constexpr std::string_view slo_version = "ttft1000-itl50-p99";
inline constexpr double pruning_margin = 0.1;
inline constexpr std::uint32_t suite_seed = 20260711;
inline constexpr std::uint32_t corpus_conversations = 1000;
inline constexpr std::uint32_t min_output_tokens = 16;
inline constexpr double output_len_sigma = 0.6;
inline constexpr std::uint32_t sharegpt_max_total_tokens = 2048;
inline constexpr double ladder_point_target_seconds = 75.0;
inline constexpr std::uint32_t min_prompts_c1 = 15;
inline constexpr std::uint32_t min_prompts_goodput_point = 100;
inline constexpr std::uint32_t max_prompts_per_point = 2000;
inline constexpr double ladder_plateau_gain = 0.05;
inline constexpr std::uint32_t slo_bisection_max_steps = 3;
inline constexpr std::uint32_t bench_repeats = 3;
inline constexpr std::string_view capacity_metric_cache_info = "vllm:cache_config_info";
inline constexpr std::array<std::string_view, 6> env_warnings = {
    "thermal_throttle", "clock_below_bucket", "cpu_below_floor",
    "pcie_errors",      "pcie_bandwidth_low", "output_length_not_imposed"};

enum class LoadProfile : std::uint8_t { Balanced, PrefillHeavy, DecodeHeavy, ContextMax, Vision };
inline constexpr std::array<LoadProfile, 5> all_profiles = {
    LoadProfile::Balanced, LoadProfile::PrefillHeavy, LoadProfile::DecodeHeavy,
    LoadProfile::ContextMax, LoadProfile::Vision};

enum class Objective : std::uint8_t { Interactive, SingleShot, Serving, Throughput, Efficiency };
inline constexpr std::array<Objective, 5> all_objectives = {
    Objective::Interactive, Objective::SingleShot, Objective::Serving, Objective::Throughput,
    Objective::Efficiency};

struct ImageSpec {
  std::uint32_t count;
  std::uint32_t width;
  std::uint32_t height;
  friend bool operator==(const ImageSpec&, const ImageSpec&) = default;
};

struct DisqualificationCaps {
  double ttft_ms;
  double itl_ms;
};

// Everything that differs between load profiles; adding a profile is adding
// a row (and its corpus file).
struct ProfilePolicy {
  std::string_view name;
  DisqualificationCaps caps;  // a probe above either disqualifies the recipe
  std::optional<ImageSpec> image;
  std::uint32_t nominal_prompt_tokens;  // the corpus's prompts are about this long
  std::uint32_t fixed_output_len;       // requested under the fixed policy
  double sampled_len_median;            // log-normal output lengths under the sampled policy
  double sampled_len_cap;
};
const ProfilePolicy& policy(LoadProfile p);

// Which point an objective's headline comes from.
enum class PrimaryPoint : std::uint8_t { C1, Goodput, Saturation };
// The point metric an objective ranks by.
enum class PointMetric : std::uint8_t { MedianItl, MedianE2el, RequestGoodput, OutputThroughput };
enum class OutputLenPolicy : std::uint8_t { Fixed, Sampled };

// Everything that differs between objectives; adding an objective is adding a
// row (plus a new point kind or metric, if it needs one).
struct ObjectivePolicy {
  std::string_view name;
  PrimaryPoint point;
  PointMetric metric;
  bool per_watt;                // the metric divided by the point's mean power
  std::string_view bar_metric;  // the result column runs are ranked by
  bool higher_is_better;
  bool full_ladder;  // every rung, bisection, repeats and capacity; else c = 1 and the top
  OutputLenPolicy output_len;
};
const ObjectivePolicy& policy(Objective o);
// Whether a job with this objective climbs every rung (see `full_ladder`).
inline bool climbs_full_ladder(const std::optional<Objective>& o) {
  return o && policy(*o).full_ladder;
}

std::string_view to_string(PrimaryPoint p);     // "c1", "goodput" or "saturation"
std::string_view to_string(PointMetric m);      // the metric's recorded name
std::string_view to_string(OutputLenPolicy p);  // "fixed" or "sampled"

std::string_view to_string(LoadProfile p);
std::optional<LoadProfile> parse_profile(std::string_view text);
DisqualificationCaps disqualification_caps(LoadProfile p);
std::optional<ImageSpec> image_spec(LoadProfile p);
// The output length requested under the fixed policy.
std::uint32_t fixed_output_len(LoadProfile p);
// Debug form used in messages: None, or Some(ImageSpec { count: 1, width: 336, height: 336 }).
std::string image_spec_debug(const std::optional<ImageSpec>& spec);

std::string_view to_string(Objective o);
std::optional<Objective> parse_objective(std::string_view text);
// Shorthands for fields of policy(o), by name.
std::string_view primary_field(Objective o);
bool per_watt(Objective o);
std::string_view bar_metric(Objective o);
bool higher_is_better(Objective o);

std::vector<std::uint32_t> ladder_concurrencies(std::uint32_t max_parallel);
std::vector<std::uint32_t> progressive_order(std::uint32_t max_parallel);

// The indented constants document printed by --constants (no trailing newline).
std::string constants_json();

}  // namespace suite::v2
