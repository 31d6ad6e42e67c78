#pragma once
// What one client did in one point, measured in a forked child so that its
// CPU time and peak memory are its own and not the benchmark's.
#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

// The timings one client recorded, as the reduction sees them.
struct ClientTimings {
  std::vector<double> ttft_ms;  // one per request that saw text
  std::vector<double> itl_ms;   // every gap between text events
  std::uint32_t completed = 0;
  double duration_s = 0;
};

struct ClientFigures {
  double cpu_s = 0;        // user + system of the child around the measurement
  double peak_rss_mb = 0;  // the child's peak resident set
  double text_events = 0;  // requests with text plus their gaps
  double completed = 0;
  double duration_s = 0;
  double ttft_p50_ms = 0;
  double ttft_p99_ms = 0;
  double itl_p99_ms = 0;

  double cpu_us_per_event() const { return text_events > 0 ? cpu_s * 1e6 / text_events : 0; }
};

// Runs `measure` in a forked child and returns its figures; throws when the
// child fails. The caller must not have started threads.
ClientFigures measure_in_child(const std::function<ClientTimings()>& measure);

}  // namespace bench
