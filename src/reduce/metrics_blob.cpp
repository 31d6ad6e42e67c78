/*
 * Assembles the JSON account of a whole run from BlobInputs, one small helper per section, with no
 * state shared between them. Whether `in.rate` is set decides the generator name, whether the
 * load, trace and rate point sections appear, and which points the solidity is computed from.
 * Absence is shown in two ways that a reader must handle: some keys are present with null, others
 * are left out altogether.
 */
#include "reduce/metrics_blob.hpp"

#include "jsonval/numeric.hpp"
#include "jsonval/or_null.hpp"
#include "ladder/summary.hpp"
#include "rate/summary.hpp"
#include "reduce/columns.hpp"
#include "reduce/point_metrics_json.hpp"
#include "reduce/rate_json.hpp"

namespace reduce {

using jsonval::or_null;
namespace {

namespace json = boost::json;

// An empty value stays empty, so that or_null can still write null for it; rounding happens only
// when there is a number.
std::optional<double> rounded(std::optional<double> x, int decimals) {
  if (!x) return std::nullopt;
  return jsonval::round_to(*x, decimals);
}

// No probe gives a null section, not an object of nulls. Times keep two decimals: 12.3456 is
// written as 12.35.
json::value probe_json(const records::ProbeReport* probe) {
  if (probe == nullptr) return nullptr;
  return json::object{{"ttft_ms", or_null(rounded(probe->ttft_ms, 2))},
                      {"itl_ms", or_null(rounded(probe->mean_itl_ms, 2))},
                      {"output_tokens", probe->output_tokens},
                      {"timed_out", probe->timed_out}};
}

json::array ladder_json(std::span<const records::LadderPoint> points) {
  json::array out;
  for (const auto& p : points) {
    json::object entry{{"concurrency", p.concurrency},
                       {"num_prompts", p.num_prompts},
                       {"power", power_json(p.power)},
                       {"result", point_metrics_json(p.metrics)}};
    // Written only when true, so a reader must take a missing key as false. The entries of
    // failed_points_json carry the flag either way.
    if (p.bisection) entry["bisection"] = true;
    out.push_back(std::move(entry));
  }
  return out;
}

// A failed point has no "power" or "result" here, just what was attempted, and is kept apart from
// the ladder so that ladder entries can be relied on to have both.
json::array failed_points_json(std::span<const records::FailedPoint> failed) {
  json::array out;
  for (const auto& f : failed)
    out.push_back(json::object{{"concurrency", f.concurrency},
                               {"num_prompts", f.num_prompts},
                               {"bisection", f.bisection}});
  return out;
}

// "basis" names a source only when the capacity came from the KV blocks; otherwise it is null. The
// inputs are recorded next to the result, each null on its own when unknown.
json::object capacity_json(const records::KvCapacity& c) {
  return {{"kv_capacity", or_null(c.kv_capacity)},
          {"kv_tokens", or_null(c.kv_tokens)},
          {"seats_at_profile", or_null(c.seats_at_profile)},
          {"basis", c.from_kv_blocks ? json::value("kv_blocks") : json::value(nullptr)},
          {"inputs", json::object{{"num_gpu_blocks", or_null(c.inputs.num_gpu_blocks)},
                                  {"block_size", or_null(c.inputs.block_size)},
                                  {"max_model_len", or_null(c.inputs.max_model_len)}}}};
}

json::object pruned_json(const records::PruneVerdict& v) {
  return {{"rung", v.last_concurrency},
          {"bar_metric", v.bar_metric},
          {"bar_value", or_null(v.bar_value)},
          {"bound", or_null(v.bound)},
          {"incumbent_benchmark_id", or_null(v.incumbent_benchmark_id)}};
}

// Without an objective both "objective" and "metric" are null, but the values are still listed, in
// the order given.
json::object repeats_json(const std::vector<double>& values,
                          std::optional<suite::v2::Objective> objective) {
  json::array list;
  for (double v : values) list.push_back(or_null(v));
  return {{"objective", objective ? json::value(suite::v2::to_string(*objective)) : nullptr},
          {"metric", objective ? json::value(suite::v2::primary_field(*objective)) : nullptr},
          {"values", std::move(list)}};
}

// Completion integrity is rounded to four decimals, so 0.98768 becomes 0.9877, while the error
// rates are passed on unrounded.
json::object solidity_json(const records::CompletionRates& s) {
  json::array rates;
  for (const auto& [concurrency, rate] : s.error_rate_by_concurrency)
    rates.push_back(json::object{{"concurrency", concurrency}, {"error_rate", or_null(rate)}});
  return {{"error_rate_by_concurrency", std::move(rates)},
          {"completion_integrity", or_null(rounded(s.completion_integrity, 4))}};
}

}  // namespace

// BlobInputs holds views, pointers and a reference, so what they refer to must outlive this call.
// The returned object doesn't depend on them afterwards, as JSON values own their text and nested
// objects.
json::object build_metrics_blob(const BlobInputs& in) {
  const auto& m = in.measures;
  json::object blob;
  blob["version"] = suite::v2::metrics_blob_version;
  blob["generator"] = in.rate != nullptr ? "native-open-loop" : "native-closed-loop";
  blob["suite"] = suite::v2::suite;
  blob["profile"] = suite::v2::to_string(in.profile);
  // The explicit json::value gives both branches of the conditional a common type; a string view
  // and nullptr have none. The same form recurs below.
  blob["objective"] = m.objective ? json::value(suite::v2::to_string(*m.objective)) : nullptr;
  blob["workload"] =
      json::object{{"output_len_policy", in.output_len_policy}, {"seed", suite::v2::suite_seed}};
  // These limits are the suite's constants, not inputs of the run; "itl_ms" is filled from the
  // suite's `tpot_ms`.
  blob["slo"] = json::object{{"ttft_ms", suite::v2::slo.ttft_ms},
                             {"itl_ms", suite::v2::slo.tpot_ms},
                             {"good_fraction", suite::v2::slo.good_fraction},
                             {"version", suite::v2::slo_version}};
  blob["max_parallel_requests"] = in.max_parallel;
  blob["vram_peak_gb"] = or_null(in.vram_peak_gb);
  blob["probe"] = probe_json(in.probe);
  blob["ladder"] = ladder_json(in.points);
  blob["failed_points"] = failed_points_json(m.failed_points);
  blob["truncated"] = in.truncated ? json::value(*in.truncated) : nullptr;
  // Capacity, pruning and repeats are left out when absent, unlike "probe" and "truncated" above,
  // which stay as null.
  if (m.capacity) blob["capacity"] = capacity_json(*m.capacity);
  if (in.pruned != nullptr) blob["pruned"] = pruned_json(*in.pruned);
  if (m.repeats) blob["repeats"] = repeats_json(*m.repeats, m.objective);
  if (in.rate != nullptr) {
    // Load and trace are tested separately because a replayed trace has no load block; its rate
    // points are still written below.
    if (in.rate->load != nullptr) blob["load"] = load_json(*in.rate->load, in.rate->points);
    if (const auto* t = in.rate->trace)
      blob["trace"] = json::object{{"blockTokens", t->block_tokens},
                                   {"file", t->file},
                                   {"requests", in.rate->trace_requests},
                                   {"sha256", in.rate->trace_sha256},
                                   {"speed", t->speed}};
    blob["rate_points"] = rate_points_json(in.rate->points);
    // Rate points are first converted to ladder points so that one solidity calculation serves
    // both kinds of run. `in.points` is empty for an open-loop run, so using it here would leave
    // the measured points out.
    blob["solidity"] = solidity_json(
        ladder::compute_solidity(rate::ladder_points(in.rate->points), m.failed_points));
  } else {
    blob["solidity"] = solidity_json(ladder::compute_solidity(in.points, m.failed_points));
  }
  if (in.disqualified_reason) blob["disqualified_reason"] = *in.disqualified_reason;
  // No warnings means no key, not an empty array.
  if (!in.env_warnings.empty()) {
    json::array codes;
    for (const auto& w : in.env_warnings) codes.emplace_back(w);
    blob["env_warnings"] = std::move(codes);
  }
  if (in.env_quality != nullptr) blob["env_quality"] = *in.env_quality;
  return blob;
}

}  // namespace reduce
