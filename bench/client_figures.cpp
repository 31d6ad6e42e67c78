/*
 * Reduces one client's raw timings to the figures the benchmark reports. Both the measuring and
 * the reduction happen in the forked child, so only a fixed-size struct crosses the pipe and the
 * timing vectors stay behind.
 */
#include "client_figures.hpp"

#include "child_run.hpp"

#include <sys/resource.h>

#include "jsonval/numeric.hpp"

namespace bench {

namespace {

double cpu_seconds(const rusage& u) {
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

ClientFigures measure_here(const std::function<ClientTimings()>& measure) {
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const ClientTimings t = measure();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  ClientFigures f;
  f.cpu_s = cpu_seconds(after) - cpu_seconds(before);
  // On Linux ru_maxrss is in KiB and is the process's high-water mark, so it is scaled but not
  // differenced as the CPU time is.
  f.peak_rss_mb = static_cast<double>(after.ru_maxrss) / 1024.0;
  f.text_events = static_cast<double>(t.ttft_ms.size() + t.itl_ms.size());
  f.completed = t.completed;
  f.duration_s = t.duration_s;
  // Where percentile gives no value, -1 goes in, which no real latency can be.
  f.ttft_p50_ms = jsonval::percentile(t.ttft_ms, 50).value_or(-1);
  f.ttft_p99_ms = jsonval::percentile(t.ttft_ms, 99).value_or(-1);
  f.itl_p99_ms = jsonval::percentile(t.itl_ms, 99).value_or(-1);
  return f;
}

}  // namespace

ClientFigures measure_in_child(const std::function<ClientTimings()>& measure) {
  return run_in_child<ClientFigures>([&] { return measure_here(measure); });
}

}  // namespace bench
