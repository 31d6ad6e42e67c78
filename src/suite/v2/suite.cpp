/*
 * Holds the suite's policy tables and the functions that read them. Each profile or objective is
 * one row, reached through policy(), and the name, parse and shorthand functions all go through
 * it, as does the constants document. The concurrency ladder and its visiting order are computed
 * separately from the caller's limit.
 */
#include "suite/v2/suite.hpp"

#include <boost/json.hpp>

#include "jsonval/json_text.hpp"

namespace suite::v2 {
namespace {

// Rows are found by the enumerator's numeric value, so they must stand in the order LoadProfile
// declares; a row out of place would silently give one profile another's numbers.
constexpr std::array<ProfilePolicy, 5> profiles = {{
    {"balanced", {10000.0, 500.0}, std::nullopt, 256, 256, 256.0, 1024.0},
    {"prefill_heavy", {30000.0, 500.0}, std::nullopt, 2048, 128, 128.0, 16.0},
    {"decode_heavy", {10000.0, 500.0}, std::nullopt, 128, 1024, 1024.0, 1856.0},
    {"context_max", {60000.0, 500.0}, std::nullopt, 8192, 128, 128.0, 16.0},
    {"vision", {30000.0, 500.0}, ImageSpec{1, 336, 336}, 256, 128, 128.0, 512.0},
}};

using enum PrimaryPoint;
using enum PointMetric;
using enum OutputLenPolicy;
// Also indexed by enumerator value, so the order must follow Objective. Throughput and efficiency
// read the same point and metric; they differ in per_watt, the bar metric and the full_ladder
// flag.
constexpr std::array<ObjectivePolicy, 5> objectives = {{
    {"interactive", C1, MedianItl, false, "itl_p50_ms", false, false, Fixed},
    {"single_shot", C1, MedianE2el, false, "e2e_p50_ms", false, false, Fixed},
    {"serving", Goodput, RequestGoodput, false, "goodput_rps", true, true, Sampled},
    {"throughput", Saturation, OutputThroughput, false, "tokens_per_sec_multi", true, false, Fixed},
    {"efficiency", Saturation, OutputThroughput, true, "tps_per_watt", true, true, Fixed},
}};

}  // namespace

// The cast indexes the table directly, so the argument must be a declared enumerator.
const ProfilePolicy& policy(LoadProfile p) { return profiles[static_cast<std::size_t>(p)]; }
const ObjectivePolicy& policy(Objective o) { return objectives[static_cast<std::size_t>(o)]; }

std::string_view to_string(PrimaryPoint p) {
  switch (p) {
    case PrimaryPoint::C1:
      return "c1";
    case PrimaryPoint::Goodput:
      return "goodput";
    case PrimaryPoint::Saturation:
      return "saturation";
  }
  return "";
}

std::string_view to_string(PointMetric m) {
  switch (m) {
    case PointMetric::MedianItl:
      return "median_itl_ms";
    case PointMetric::MedianE2el:
      return "median_e2el_ms";
    case PointMetric::RequestGoodput:
      return "request_goodput";
    case PointMetric::OutputThroughput:
      return "output_throughput";
  }
  return "";
}

std::string_view to_string(OutputLenPolicy p) {
  return p == OutputLenPolicy::Sampled ? "sampled" : "fixed";
}

std::string_view to_string(LoadProfile p) { return policy(p).name; }
DisqualificationCaps disqualification_caps(LoadProfile p) { return policy(p).caps; }
std::optional<ImageSpec> image_spec(LoadProfile p) { return policy(p).image; }
std::uint32_t fixed_output_len(LoadProfile p) { return policy(p).fixed_output_len; }

// Names are compared exactly, and an unknown text gives nothing rather than a default profile.
std::optional<LoadProfile> parse_profile(std::string_view text) {
  for (auto p : all_profiles)
    if (policy(p).name == text) return p;
  return std::nullopt;
}

std::string image_spec_debug(const std::optional<ImageSpec>& spec) {
  if (!spec) return "None";
  return "Some(ImageSpec { count: " + std::to_string(spec->count) +
         ", width: " + std::to_string(spec->width) + ", height: " + std::to_string(spec->height) +
         " })";
}

std::string_view to_string(Objective o) { return policy(o).name; }
// Gives the recorded name of the metric before any division by power: "efficiency" yields
// "output_throughput" here, although its bar metric is "tps_per_watt".
std::string_view primary_field(Objective o) { return to_string(policy(o).metric); }
bool per_watt(Objective o) { return policy(o).per_watt; }
std::string_view bar_metric(Objective o) { return policy(o).bar_metric; }
bool higher_is_better(Objective o) { return policy(o).higher_is_better; }

std::optional<Objective> parse_objective(std::string_view text) {
  for (auto o : all_objectives)
    if (policy(o).name == text) return o;
  return std::nullopt;
}

// Builds ascending powers of two below the limit, then the limit itself: 8 gives 1, 2, 4, 8 and 6
// gives 1, 2, 4, 6. Limits of 0 and 1 both give a single rung of 1.
std::vector<std::uint32_t> ladder_concurrencies(std::uint32_t max_parallel) {
  if (max_parallel < 2) return {1};
  const std::uint32_t top = max_parallel;
  std::vector<std::uint32_t> ladder;
  std::uint32_t c = 1;
  for (;;) {
    ladder.push_back(c);
    // Stop before doubling would reach the top or overflow.
    if (c >= (1u << 31) || c * 2 >= top) break;
    c *= 2;
  }
  // The loop ends with its last rung still below the limit, so the limit is added here, whether or
  // not it is a power of two.
  if (ladder.back() != top) ladder.push_back(top);
  return ladder;
}

// Reorders the ladder to visit both ends first and then the middle rungs in ascending order: a
// limit of 8 gives 1, 8, 2, 4. Each rung appears once.
std::vector<std::uint32_t> progressive_order(std::uint32_t max_parallel) {
  auto ladder = ladder_concurrencies(max_parallel);
  const std::uint32_t top = ladder.back();
  std::vector<std::uint32_t> order{1};
  // With a limit below 2 the top is the first rung itself, and adding it would repeat it.
  if (top >= 2) order.push_back(top);
  for (auto c : ladder)
    if (c != 1 && c != top) order.push_back(c);
  return order;
}

std::string constants_json() {
  namespace json = boost::json;
  json::object doc;
  json::object bar, higher, primary, output_len, caps;
  for (auto o : all_objectives) {
    const auto& r = policy(o);
    bar[r.name] = r.bar_metric;
    higher[r.name] = r.higher_is_better;
    // For "efficiency" this gives field "output_throughput", per_watt true and point "saturation".
    primary[r.name] = json::object{
        {"field", to_string(r.metric)}, {"per_watt", r.per_watt}, {"point", to_string(r.point)}};
    output_len[r.name] = to_string(r.output_len);
  }
  for (auto p : all_profiles) {
    const auto& r = policy(p);
    caps[r.name] = json::object{{"itl_ms", r.caps.itl_ms}, {"ttft_ms", r.caps.ttft_ms}};
  }
  json::array warnings;
  for (auto w : env_warnings) warnings.emplace_back(w);

  // A boost::json object keeps insertion order, so the order of these statements sets the key
  // order of the document; a new key belongs at its alphabetical place. The maps built above are
  // moved in and must not be read afterwards.
  doc["bar_metric"] = std::move(bar);
  doc["bench_repeats"] = bench_repeats;
  doc["capacity_metric_cache_info"] = capacity_metric_cache_info;
  doc["corpus_conversations"] = corpus_conversations;
  doc["disqualification_caps"] = std::move(caps);
  doc["env_warnings"] = std::move(warnings);
  doc["higher_is_better"] = std::move(higher);
  doc["ladder_plateau_gain"] = ladder_plateau_gain;
  doc["ladder_point_target_seconds"] = ladder_point_target_seconds;
  doc["max_prompts_per_point"] = max_prompts_per_point;
  doc["metrics_blob_version"] = metrics_blob_version;
  doc["min_output_tokens"] = min_output_tokens;
  doc["min_prompts_c1"] = min_prompts_c1;
  doc["min_prompts_goodput_point"] = min_prompts_goodput_point;
  doc["objective_primary"] = std::move(primary);
  doc["output_len_policy"] = std::move(output_len);
  doc["output_len_sigma"] = output_len_sigma;
  doc["pruning_margin"] = pruning_margin;
  doc["sharegpt_max_total_tokens"] = sharegpt_max_total_tokens;
  doc["slo"] = json::object{
      {"good_fraction", slo.good_fraction}, {"itl_ms", slo.tpot_ms}, {"ttft_ms", slo.ttft_ms}};
  doc["slo_bisection_max_steps"] = slo_bisection_max_steps;
  doc["slo_version"] = slo_version;
  doc["suite"] = suite;
  doc["suite_seed"] = suite_seed;
  return jsonval::to_indented(doc);
}

}  // namespace suite::v2
