/*
 * Measures what the harness's own sender costs at one load point and reduces the run to a
 * RateFigures. Both entry points do the whole measurement in a callback given to run_in_child:
 * they build corpus, runtime and client, then read the process's CPU time right before and right
 * after the run, so the setup stays out of cpu_s. The open-loop variant also fills the lag,
 * in-flight and gap-distribution figures, which the closed-loop one leaves at zero.
 */
#include "rate_point.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "child_run.hpp"
#include "generator/point_runner.hpp"
#include "generator/rate_runner.hpp"
#include "http/client.hpp"
#include "jsonval/numeric.hpp"
#include "point_workload.hpp"
#include "rate/fit.hpp"
#include "rate/schedule.hpp"
#include "runtime/runtime.hpp"

namespace bench {
namespace {

// User plus system time of the whole process, over all its threads, so only the difference between
// two readings says anything about a run.
double cpu_seconds_now() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

std::unique_ptr<corpus::Corpus> short_answer_corpus() {
  auto c = point_corpus();
  // One entry per session, all the same length, in place of the lengths point_corpus() set.
  c->output_lens = std::vector<std::uint32_t>(c->sessions.size(), kRateTokensPerRequest);
  return c;
}

template <class Run>
void count_events(RateFigures& f, const Run& run) {
  // A first text is one event and each gap after it one more: a TTFT and 63 gaps make 64. Samples
  // that did not complete still add the events they saw.
  for (const auto& s : run.samples) {
    if (s.ttft_ms) f.text_events += 1;
    f.text_events += static_cast<double>(s.itl_ms.size());
    if (s.completed) f.completed += 1;
  }
}

}  // namespace

RateFigures measure_rate_point(const std::string& base_url, double rate, double seconds) {
  return run_in_child<RateFigures>([&] {
    const auto corpus = short_answer_corpus();
    // Rounded to the nearest whole request: 0.3 per second for 9 s is 2.7, so 3.
    const auto n = static_cast<std::uint32_t>(std::round(rate * seconds));
    const auto offsets = rate::schedule_offsets(suite::v2::Arrival::Poisson, 1.0, rate, 0, n);
    runtime::Runtime rt(std::max(1u, std::thread::hardware_concurrency()), 1);
    auto client = http::HttpClient::create(rt.executors()).value();
    const double before = cpu_seconds_now();
    auto run =
        rt.run(generator::run_rate_point(*client, *corpus, base_url, "sim-model", offsets, 1024))
            .value();
    RateFigures f;
    f.cpu_s = cpu_seconds_now() - before;
    f.rate = rate;
    f.requests = n;
    f.duration_s = run.wall_seconds;
    count_events(f, run);
    // -1 stands for no percentile, which a real 0 ms lag could not be told from otherwise.
    f.lag_p50_ms = jsonval::percentile(run.send_lag_ms, 50).value_or(-1);
    f.lag_p99_ms = jsonval::percentile(run.send_lag_ms, 99).value_or(-1);
    for (double x : run.send_lag_ms) f.lag_max_ms = std::max(f.lag_max_ms, x);
    f.waited = run.waited;
    f.peak_in_flight = run.peak_in_flight;
    f.ks_distance = rate::exponential_ks_distance(run.written_s, rate);
    f.ks_critical = rate::ks_bound_p01(n - 1);
    return f;
  });
}

RateFigures measure_closed_point(const std::string& base_url, std::uint32_t concurrency,
                                 std::uint32_t requests) {
  return run_in_child<RateFigures>([&] {
    const auto corpus = short_answer_corpus();
    runtime::Runtime rt(std::max(1u, std::thread::hardware_concurrency()), 1);
    auto client = http::HttpClient::create(rt.executors()).value();
    const double before = cpu_seconds_now();
    auto run =
        rt.run(generator::run_point(*client, *corpus, base_url, "sim-model", concurrency, requests))
            .value();
    RateFigures f;
    f.cpu_s = cpu_seconds_now() - before;
    f.requests = requests;
    f.duration_s = run.metrics.duration_s;
    count_events(f, run);
    return f;
  });
}

}  // namespace bench
