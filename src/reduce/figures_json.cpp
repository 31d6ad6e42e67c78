/*
 * Builds one JSON object per call, each tagged with a "kind" that tells a reader which figure it
 * holds. The builders share no state and may be called in any order. The failure figure counts the
 * samples itself, takes its groups from group_failures and turns each stage into a fixed key,
 * while an absent value in any figure becomes null, so that it can't be mistaken for a measured
 * zero.
 */
#include "reduce/figures_json.hpp"

#include <algorithm>
#include <boost/json/array.hpp>

#include "jsonval/or_null.hpp"
#include "reduce/failure_account.hpp"

namespace reduce {

using jsonval::or_null;

namespace {

// A stage's key for a reader to match, where stage_name is a word for people.
std::string_view stage_key(records::FailureStage stage) {
  using records::FailureStage;
  // With no default label, a compiler that warns about unhandled enumerators can point out a stage
  // added without a key. Until it gets one, such a stage falls through to "unknown" below.
  switch (stage) {
    case FailureStage::invalid_url:
      return "invalid_url";
    case FailureStage::descriptors:
      return "descriptors";
    case FailureStage::resolve:
      return "resolve";
    case FailureStage::connect:
      return "connect";
    case FailureStage::tls:
      return "tls";
    case FailureStage::write:
      return "write";
    case FailureStage::response:
      return "response";
    case FailureStage::http_status:
      return "http_status";
    case FailureStage::first_token_timeout:
      return "first_token_timeout";
    case FailureStage::stream_broken:
      return "stream_broken";
    case FailureStage::token_count:
      return "token_count";
  }
  return "unknown";
}

}  // namespace

boost::json::object engine_point_figure(std::uint32_t concurrency,
                                        const engine_view::PointView& view,
                                        std::uint64_t harness_tokens) {
  // The gauge itself may be absent, so it is tested before its max is read; an absent gauge gives
  // null.
  auto max_of = [](const std::optional<engine_view::GaugeStats>& g) {
    return g ? or_null(g->max) : boost::json::value(nullptr);
  };
  auto mean_of = [](const std::optional<engine_view::GaugeStats>& g) {
    return g ? or_null(g->mean) : boost::json::value(nullptr);
  };
  return {{"kind", "engine_point"},
          {"concurrency", concurrency},
          {"running_max", max_of(view.running)},
          {"running_mean", mean_of(view.running)},
          {"waiting_max", max_of(view.waiting)},
          {"waiting_mean", mean_of(view.waiting)},
          {"kv_peak", or_null(view.kv_peak)},
          {"preemptions", or_null(view.preemptions)},
          {"generated_tokens", or_null(view.generated_tokens)},
          {"prompt_tokens", or_null(view.prompt_tokens)},
          {"harness_tokens", harness_tokens},
          {"prefix_hit_rate", or_null(view.prefix_hit_rate)},
          {"counter_reset", view.counter_reset},
          {"skipped_reads", view.skipped}};
}

std::optional<boost::json::object> failures_figure(
    std::uint32_t concurrency, std::span<const records::RequestSample> samples) {
  std::uint64_t failed = 0, resent = 0;
  // The two tallies are independent: a request that was resent and then completed adds to `resent`
  // but not to `failed`.
  for (const auto& s : samples) {
    failed += s.completed ? 0 : 1;
    resent += s.resent;
  }
  // Resends alone are enough for a figure, which then has "failed" 0.
  if (failed == 0 && resent == 0) return std::nullopt;
  boost::json::array groups;
  const auto all = group_failures(samples);
  // Groups come most frequent first, so the cap drops the rarest: of 12 groups the first 10 are
  // written. "failed" still counts them all, so the groups' counts can add up to less than it.
  for (std::size_t i = 0; i < std::min(all.size(), figure_failure_groups); ++i) {
    const auto& g = all[i];
    groups.push_back(boost::json::object{{"stage", stage_key(g.stage)},
                                         {"status", or_null(g.status)},
                                         {"message", g.message},
                                         {"count", g.count}});
  }
  // "requests" counts every sample, completed or not, which makes it the base for a failure share.
  return boost::json::object{{"kind", "failures"},         {"concurrency", concurrency},
                             {"requests", samples.size()}, {"failed", failed},
                             {"resent", resent},           {"groups", std::move(groups)}};
}

std::string_view caveat_name(Caveat caveat) {
  switch (caveat) {
    case Caveat::prompts_truncated:
      return "prompts_truncated";
    case Caveat::engine_stopped_answering:
      return "engine_stopped_answering";
    case Caveat::client_bound:
      return "client_bound";
    case Caveat::engine_page_unread:
      return "engine_page_unread";
    case Caveat::token_count_mismatch:
      return "token_count_mismatch";
    case Caveat::headline_from_stopped_engine:
      return "headline_from_stopped_engine";
  }
  return "unknown";
}

// Sets these three keys and no more; further keys for a particular caveat have to be added by the
// caller to the returned object.
boost::json::object caveat_figure(Caveat caveat, std::optional<std::uint32_t> concurrency) {
  return {
      {"kind", "caveat"}, {"caveat", caveat_name(caveat)}, {"concurrency", or_null(concurrency)}};
}

}  // namespace reduce
