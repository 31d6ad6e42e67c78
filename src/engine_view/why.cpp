/*
 * Explains a run by putting its points in order of concurrency and asking each rule in a table for
 * a line. The rules share one Ladder, which holds the sorted points and the run's limits. Most
 * lean on the plateau, the point where throughput stops growing, or on the engine's queue and
 * cache figures. A rule that lacks the evidence it needs returns nothing, so a run may get no line
 * or several.
 */
#include "engine_view/why.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine_view/figure_text.hpp"

namespace engine_view {
namespace {

// Each concurrency once, lowest first; the first measurement of a
// concurrency stands for it.
std::vector<PointFacts> by_concurrency(std::span<const PointFacts> points) {
  std::vector<PointFacts> out;
  for (const auto& p : points)
    if (std::ranges::none_of(out, [&](const auto& q) { return q.concurrency == p.concurrency; }))
      out.push_back(p);
  // The rules depend on this order: plateau() compares each point with those after it, and "from
  // c=… on" names the first match.
  std::ranges::stable_sort(out, {}, &PointFacts::concurrency);
  return out;
}

std::string at(std::uint32_t c) { return "c=" + std::to_string(c); }

// `run` is a reference, so a Ladder must not outlive the RunFacts it was built from.
struct Ladder {
  std::vector<PointFacts> points;
  const RunFacts& run;

  // Where throughput stops growing: the lowest concurrency that no higher
  // one beats by the growth floor, when a higher one was measured.
  std::optional<std::size_t> plateau() const {
    // With a floor of 0.10 and throughputs of 1000, 1080 and 1090 at c=8, 16 and 32, the bar for
    // c=8 is 1100 and neither later point reaches it, so c=8 is the plateau. The last point is
    // never a candidate, as nothing above it was measured, and a run of one point has no plateau.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      const double bar = (1 + run.growth_floor) * points[i].throughput;
      if (points[i].throughput > 0 &&
          std::all_of(points.begin() + static_cast<std::ptrdiff_t>(i) + 1, points.end(),
                      [&](const PointFacts& p) { return p.throughput < bar; }))
        return i;
    }
    return std::nullopt;
  }
};

// The engine's batch is full: from the plateau on it runs its largest
// number of requests and the rest wait.
std::optional<std::string> batch_limit(const Ladder& l) {
  auto start = l.plateau();
  if (!start) return std::nullopt;
  double limit = 0, waiting = 0;
  std::uint32_t waiting_at = 0;
  // The limit isn't read from the engine's settings: it is the largest number of running requests
  // seen at any point, below the plateau too.
  for (const auto& p : l.points)
    if (p.engine && p.engine->running) limit = std::max(limit, p.engine->running->max);
  if (!(limit > 0)) return std::nullopt;
  for (std::size_t i = *start; i < l.points.size(); ++i) {
    // Fewer requests than the limit cannot fill the batch.
    if (l.points[i].concurrency < limit) continue;
    const auto& e = l.points[i].engine;
    // One point with enough requests that ran fewer than the limit, or gave no running figure,
    // disproves a full batch.
    if (!e || !e->running || e->running->max < limit) return std::nullopt;
    // Strictly greater, so of two equal queues the lower concurrency is named.
    if (e->waiting && e->waiting->max > waiting) {
      waiting = e->waiting->max;
      waiting_at = l.points[i].concurrency;
    }
  }
  // A full batch needs a queue as proof. With 24 running at both c=32 and c=64 and queues of 8 and
  // 40, the line says 24 at once and up to 40 waiting at c=64.
  if (!(waiting > 0)) return std::nullopt;
  return "[bench] why: throughput stops growing at " + at(l.points[*start].concurrency) +
         ": the engine's batch is full, it runs at most " + whole(limit) +
         " requests at once (its batch limit) and the rest wait (up to " + whole(waiting) +
         " waiting at " + at(waiting_at) + ")";
}

constexpr double kv_bound = 0.9;

// The lowest concurrency with a KV cache peak above the bound or with any preemption; absent
// figures count as 0. The pointer leads into l.points and is valid only as long as the ladder.
const PointFacts* cache_bound_from(const Ladder& l) {
  for (const auto& p : l.points) {
    if (!p.engine) continue;
    if (p.engine->kv_peak.value_or(0) > kv_bound || p.engine->preemptions.value_or(0) > 0)
      return &p;
  }
  return nullptr;
}

std::optional<std::string> cache_bound(const Ladder& l) {
  const PointFacts* p = cache_bound_from(l);
  if (p == nullptr) return std::nullopt;
  std::string figures;
  if (p->engine->kv_peak) figures = "KV cache peak " + percent(*p->engine->kv_peak);
  // One of the two figures is present here, since cache_bound_from chose the point by them, so the
  // brackets are never empty.
  if (p->engine->preemptions.value_or(0) > 0)
    figures += (figures.empty() ? "" : ", ") + whole(*p->engine->preemptions) + " preemptions";
  return "[bench] why: the engine is bound by its KV cache from " + at(p->concurrency) + " on (" +
         figures + " there)";
}

// A verdict by elimination: throughput has levelled off, and neither the batch nor the cache
// explains it. It calls the other rules itself, so it doesn't depend on their place in the table.
std::optional<std::string> compute_bound(const Ladder& l) {
  auto start = l.plateau();
  if (!start || batch_limit(l) || cache_bound_from(l) != nullptr) return std::nullopt;
  // -1 marks that no point gave a cache figure, as 0 is a real reading.
  double waiting = 0, kv = -1;
  for (std::size_t i = *start; i < l.points.size(); ++i) {
    const auto& e = l.points[i].engine;
    if (!e || !e->running) return std::nullopt;
    if (e->waiting) waiting = std::max(waiting, e->waiting->max);
    if (e->kv_peak) kv = std::max(kv, *e->kv_peak);
  }
  if (waiting > 0) return std::nullopt;
  return "[bench] why: throughput stops growing at " + at(l.points[*start].concurrency) +
         " with no request waiting" + (kv >= 0 ? " and the KV cache at most " + percent(kv) : "") +
         ": the engine is compute-bound";
}

// Where the latency objective first breaks, on which figure, and what the
// engine's queue says about it.
std::optional<std::string> latency_break(const Ladder& l) {
  // Only the first point that breaks a limit is judged; when its figures fit neither explanation,
  // higher points aren't tried, since the line must name where the break begins.
  for (const auto& p : l.points) {
    const bool ttft = p.p99_ttft_ms && *p.p99_ttft_ms > l.run.ttft_limit_ms;
    const bool tpot = p.p99_tpot_ms && *p.p99_tpot_ms > l.run.tpot_limit_ms;
    if (!ttft && !tpot) continue;
    if (!p.engine || !p.engine->waiting) return std::nullopt;
    const double waiting = p.engine->waiting->max;
    const std::string head = "[bench] why: the latency objective breaks at " + at(p.concurrency);
    // When both limits break, the queue decides: with requests waiting TTFT is named, with none
    // TPOT. A TTFT break without a queue, or a TPOT break alone with one, yields no line.
    if (ttft && waiting > 0)
      return head + " on TTFT (p99 " + whole(*p.p99_ttft_ms) + " ms > " +
             whole(l.run.ttft_limit_ms) + " ms) while up to " + whole(waiting) +
             " requests wait: queueing";
    if (tpot && !(waiting > 0))
      return head + " on TPOT (p99 " + one_decimal(*p.p99_tpot_ms) + " ms > " +
             whole(l.run.tpot_limit_ms) + " ms) with no queue: the decode batch is too large";
    return std::nullopt;
  }
  return std::nullopt;
}

// A goodput of zero where the latency objective holds: requests failed.
std::optional<std::string> failed_requests(const Ladder& l) {
  if (!l.run.goodput_rps || *l.run.goodput_rps != 0 || !l.run.c_slo_max) return std::nullopt;
  for (const auto& p : l.points) {
    // Skipping a point with no prompts also keeps the division below from dividing by zero.
    if (p.concurrency != *l.run.c_slo_max || p.num_prompts == 0) continue;
    const double failed =
        1.0 - static_cast<double>(p.completed) / static_cast<double>(p.num_prompts);
    // With 90 of 100 prompts completed the share is 0.1. If all completed, failures can't explain
    // the zero goodput.
    if (!(failed > 0)) return std::nullopt;
    return "[bench] why: goodput is 0 while " + at(p.concurrency) +
           " meets the latency objective: the good-request rule failed because " + percent(failed) +
           " of the requests failed there, not the latency";
  }
  return std::nullopt;
}

struct Rule {
  std::string_view name;
  std::optional<std::string> (*says)(const Ladder&);
};

// The order here is the order of the lines in the output.
constexpr std::array<Rule, 5> rules{{
    {"batch limit", batch_limit},
    {"cache-bound", cache_bound},
    {"compute-bound", compute_bound},
    {"latency break", latency_break},
    {"failed requests", failed_requests},
}};

}  // namespace

std::vector<std::string> why_lines(const RunFacts& run) {
  const Ladder ladder{by_concurrency(run.points), run};
  std::vector<std::string> lines;
  for (const Rule& rule : rules)
    if (auto line = rule.says(ladder)) lines.push_back(std::move(*line));
  return lines;
}

}  // namespace engine_view
