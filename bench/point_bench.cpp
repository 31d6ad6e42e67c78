// Whole points against the engine simulator, the harness beside a minimal
// reference reader (bench/reference_reader.hpp) in the same run and against
// the same simulator, so that every figure comes with the same figure of a
// client that costs next to nothing:
//
//   flood    no delays, one event per write, c = 256 and 1024, 1000 requests
//            of 256 tokens: CPU per text event, the ratio harness/reference
//            and peak RSS; then the same flood with block writes.
//   paced    50 ms TTFT, 20 ms gaps, one event per write, c = 256, new and
//            kept connections: TTFT p50, p99 and ITL p99 of both clients and
//            their differences, from the run with the median difference.
//   engine   the paced point and the flood at c = 256, the harness alone
//            with and without reading the engine's metrics page beside the
//            point: the timing and CPU per event must not move.
//   rate     the open-loop sender, one event per write and 64-token answers,
//            Poisson at 500, 2000 and 8000 requests/s: send lag p50, p99 and
//            max, the fit of the gaps sent to the exponential, CPU per
//            request and per event, beside a closed-loop point.
//   sessions conversations of 8 turns over 1024-token system prompts, one
//            event per write, c = 64, beside single-turn requests of the same
//            count: CPU per text event of each, the harness alone.
//
// Each client runs in a forked child, so its CPU time and peak RSS are its
// own; the simulator is a process of its own. The tables on stdout are
// Markdown with the goals beside the figures; progress goes to stderr.
//
//   point_bench [--only flood|paced|engine|rate|sessions] [--runs N] [--sim-threads N]
//   [--paced-concurrency N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "client_figures.hpp"
#include "harness_point.hpp"
#include "job/workload_block.hpp"
#include "jsonval/json_text.hpp"
#include "jsonval/numeric.hpp"
#include "point_workload.hpp"
#include "rate_point.hpp"
#include "reference_reader.hpp"
#include "simulator_process.hpp"

namespace {

using bench::ClientFigures;
using bench::ClientTimings;

constexpr std::uint32_t kFloodPrompts = 1000;

constexpr double kGoalCpuUs = 2.0;
constexpr double kGoalRatio = 3.0;
constexpr double kGoalRssMb = 64.0;
constexpr double kGoalTimingMs = 2.0;

struct Options {
  bool flood = true;
  bool paced = true;
  bool engine = true;
  bool rate = true;
  bool sessions = true;
  int runs = 3;
  std::string sim_threads = "1";
  std::uint32_t paced_concurrency = 256;
};

// The timings of the harness's samples, as the reduction sees them.
ClientTimings timings_of(const generator::PointRun& run) {
  ClientTimings t;
  for (const auto& s : run.samples) {
    if (s.ttft_ms) t.ttft_ms.push_back(*s.ttft_ms);
    t.itl_ms.insert(t.itl_ms.end(), s.itl_ms.begin(), s.itl_ms.end());
    if (s.completed) ++t.completed;
  }
  t.duration_s = run.metrics.duration_s;
  return t;
}

ClientTimings harness_timings(const std::string& base_url, std::uint32_t concurrency,
                              std::uint32_t prompts, bool warm, bool read_engine = false) {
  const auto corpus = bench::point_corpus();
  return timings_of(
      bench::run_harness_point(*corpus, base_url, concurrency, prompts, warm, read_engine));
}

ClientTimings reference_timings(const bench::SimulatorProcess& sim, std::uint32_t concurrency,
                                std::uint32_t prompts, bool warm) {
  const auto corpus = bench::point_corpus();
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(sim.port());
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bench::ReferenceReader reader(server, concurrency);
  if (warm) reader.run(bench::reference_requests(*corpus, sim.base_url(), concurrency), 1);
  const auto requests = bench::reference_requests(*corpus, sim.base_url(), prompts);
  auto run = reader.run(requests, bench::kTokensPerRequest);
  return {std::move(run.ttft_ms), std::move(run.itl_ms), run.completed, run.duration_s};
}

struct Pair {
  ClientFigures harness;
  ClientFigures reference;
};

void progress(std::string_view what, const Pair& p) {
  auto one = [](const ClientFigures& f) {
    char buf[240];
    std::snprintf(buf, sizeof buf,
                  "%.0f completed, %.0f events in %.2f s, %.3f us/event, %.1f MB, TTFT p50 %.2f "
                  "p99 %.2f ms, ITL p99 %.2f ms",
                  f.completed, f.text_events, f.duration_s, f.cpu_us_per_event(), f.peak_rss_mb,
                  f.ttft_p50_ms, f.ttft_p99_ms, f.itl_p99_ms);
    return std::string(buf);
  };
  std::fprintf(stderr, "[bench] %s: harness %s; reference %s\n",
               jsonval::escape_controls(what).c_str(), one(p.harness).c_str(),
               one(p.reference).c_str());
}

// A client that lost requests or events measured a different load; its
// figures still print, with this line beside them.
void check_complete(const char* client, const ClientFigures& f, std::uint32_t prompts) {
  const double events = static_cast<double>(prompts) * bench::kTokensPerRequest;
  if (f.completed != prompts || f.text_events != events)
    std::fprintf(stderr, "[bench] warning: %s completed %.0f of %u requests, %.0f of %.0f events\n",
                 client, f.completed, prompts, f.text_events, events);
}

Pair measure_pair(const bench::SimulatorProcess& sim, std::uint32_t concurrency,
                  std::uint32_t prompts, bool warm, bool reference_first) {
  Pair p;
  auto harness = [&] {
    p.harness = bench::measure_in_child(
        [&] { return harness_timings(sim.base_url(), concurrency, prompts, warm); });
  };
  auto reference = [&] {
    p.reference =
        bench::measure_in_child([&] { return reference_timings(sim, concurrency, prompts, warm); });
  };
  if (reference_first) {
    reference();
    harness();
  } else {
    harness();
    reference();
  }
  check_complete("harness", p.harness, prompts);
  check_complete("reference", p.reference, prompts);
  return p;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

std::vector<std::string> flood_args(bool per_event, const Options& o) {
  std::vector<std::string> args = {"--fast", "--capacity", "100000", "--threads", o.sim_threads};
  if (per_event) args.push_back("--write-per-event");
  return args;
}

double median(std::vector<double> v) { return jsonval::percentile(v, 50).value_or(NAN); }

// The median over runs of one figure of each run.
template <class F>
double median_of(const std::vector<Pair>& runs, F figure) {
  std::vector<double> v;
  for (const Pair& p : runs) v.push_back(figure(p));
  return median(v);
}

void flood_table(bool per_event, const Options& o) {
  bench::SimulatorProcess sim(flood_args(per_event, o));
  std::printf("\n### Flood, %s, %u requests x %u tokens, median of %d runs\n\n",
              per_event ? "one event per write" : "block writes (second figure)", kFloodPrompts,
              bench::kTokensPerRequest, o.runs);
  std::printf("| c | figure | harness | reference | harness/reference | goal | |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (std::uint32_t c : {256u, 1024u}) {
    std::vector<Pair> runs;
    for (int run = 0; run < o.runs; ++run) {
      runs.push_back(measure_pair(sim, c, kFloodPrompts, false, run % 2 == 1));
      progress(std::string(per_event ? "flood per event" : "flood blocks") +
                   " c=" + std::to_string(c) + " run " + std::to_string(run + 1),
               runs.back());
    }
    const double h = median_of(runs, [](const Pair& p) { return p.harness.cpu_us_per_event(); });
    const double r = median_of(runs, [](const Pair& p) { return p.reference.cpu_us_per_event(); });
    const double ratio = median_of(runs, [](const Pair& p) {
      return p.harness.cpu_us_per_event() / p.reference.cpu_us_per_event();
    });
    if (per_event) {
      std::printf("| %u | CPU per event (us) | %.2f | %.2f | %.1fx | <= %.0f us, <= %.0fx | %s |\n",
                  c, h, r, ratio, kGoalCpuUs, kGoalRatio,
                  verdict(h <= kGoalCpuUs && ratio <= kGoalRatio));
    } else {
      std::printf("| %u | CPU per event (us) | %.2f | %.2f | %.1fx | | |\n", c, h, r, ratio);
    }
    double h_rss = 0, r_rss = 0;
    for (const Pair& p : runs) {
      h_rss = std::max(h_rss, p.harness.peak_rss_mb);
      r_rss = std::max(r_rss, p.reference.peak_rss_mb);
    }
    const bool rss_goal = per_event && c == 1024;
    std::printf("| %u | peak RSS (MB) | %.1f | %.1f | %.1fx | %s | %s |\n", c, h_rss, r_rss,
                h_rss / r_rss, rss_goal ? "<= 64 MB" : "",
                rss_goal ? verdict(h_rss <= kGoalRssMb) : "");
    std::printf(
        "| %u | events/s | %.0f | %.0f | | | |\n", c,
        median_of(runs, [](const Pair& p) { return p.harness.text_events / p.harness.duration_s; }),
        median_of(runs,
                  [](const Pair& p) { return p.reference.text_events / p.reference.duration_s; }));
    // How long a request waits for its first event when the client is the
    // bottleneck: no goal, but a slow connect wave shows here.
    for (auto [name, field] : {std::pair{"TTFT p50 (ms)", &ClientFigures::ttft_p50_ms},
                               std::pair{"TTFT p99 (ms)", &ClientFigures::ttft_p99_ms}}) {
      std::printf("| %u | %s | %.1f | %.1f | | | |\n", c, name,
                  median_of(runs, [&](const Pair& p) { return p.harness.*field; }),
                  median_of(runs, [&](const Pair& p) { return p.reference.*field; }));
    }
  }
}

void paced_table(const Options& o) {
  bench::SimulatorProcess sim({"--ttft-ms", "50", "--itl-ms", "20", "--capacity", "100000",
                               "--threads", o.sim_threads, "--write-per-event"});
  // Two requests per connection: the second one of a new-connection point
  // reuses what the first one opened.
  const std::uint32_t paced_prompts = 2 * o.paced_concurrency;
  std::printf(
      "\n### Paced, 50 ms TTFT and 20 ms gaps, one event per write, c = %u, %u requests, "
      "the run with the median difference of %d\n\n",
      o.paced_concurrency, paced_prompts, o.runs);
  std::printf("| connections | figure | harness | reference | difference | goal | |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  struct Figure {
    const char* name;
    double ClientFigures::*field;
  };
  const Figure figures[] = {{"TTFT p50 (ms)", &ClientFigures::ttft_p50_ms},
                            {"TTFT p99 (ms)", &ClientFigures::ttft_p99_ms},
                            {"ITL p99 (ms)", &ClientFigures::itl_p99_ms}};
  for (bool kept : {false, true}) {
    std::vector<Pair> runs;
    for (int run = 0; run < o.runs; ++run) {
      // Alternating the order keeps a drifting machine from favouring one client.
      runs.push_back(measure_pair(sim, o.paced_concurrency, paced_prompts, kept, run % 2 == 1));
      progress(std::string("paced ") + (kept ? "kept" : "new") + " run " + std::to_string(run + 1),
               runs.back());
    }
    for (const Figure& f : figures) {
      // The run with the median difference, so that the row's figures are
      // one run's and differ by what the row says.
      std::vector<const Pair*> order;
      for (const Pair& p : runs) order.push_back(&p);
      auto diff = [&](const Pair* p) { return p->harness.*f.field - p->reference.*f.field; };
      std::ranges::sort(order, {}, diff);
      const Pair& mid = *order[(order.size() - 1) / 2];
      std::printf("| %s | %s | %.2f | %.2f | %+.2f | <= %.0f ms | %s |\n", kept ? "kept" : "new",
                  f.name, mid.harness.*f.field, mid.reference.*f.field, diff(&mid), kGoalTimingMs,
                  verdict(std::fabs(diff(&mid)) <= kGoalTimingMs));
    }
  }
}

// The harness with the engine's page read beside its point and without, in
// alternating order: what reading it costs the point's timing and CPU.
void engine_reads_table(const Options& o) {
  struct Load {
    const char* name;
    std::vector<std::string> sim;
    std::uint32_t concurrency;
    std::uint32_t prompts;
  };
  const Load loads[] = {
      {"paced",
       {"--ttft-ms", "50", "--itl-ms", "20", "--capacity", "100000", "--threads", o.sim_threads,
        "--write-per-event"},
       o.paced_concurrency,
       2 * o.paced_concurrency},
      {"flood per event", flood_args(true, o), 256, kFloodPrompts},
  };
  std::printf("\n### Reading the engine's metrics beside the point, median of %d runs\n\n", o.runs);
  std::printf("| load | figure | without | with | difference | goal | |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Load& load : loads) {
    bench::SimulatorProcess sim(load.sim);
    std::vector<Pair> runs;  // harness: without reading; reference: with
    for (int run = 0; run < o.runs; ++run) {
      Pair p;
      auto measure = [&](bool read) {
        return bench::measure_in_child([&] {
          return harness_timings(sim.base_url(), load.concurrency, load.prompts, false, read);
        });
      };
      if (run % 2 == 1) {
        p.reference = measure(true);
        p.harness = measure(false);
      } else {
        p.harness = measure(false);
        p.reference = measure(true);
      }
      check_complete("harness", p.harness, load.prompts);
      check_complete("harness reading the engine", p.reference, load.prompts);
      progress(std::string("engine reads, ") + load.name + " run " + std::to_string(run + 1) +
                   " (reference = with reads)",
               p);
      runs.push_back(p);
    }
    struct Row {
      const char* name;
      double (*figure)(const ClientFigures&);
      bool timing;
    };
    const Row rows[] = {
        {"TTFT p50 (ms)", [](const ClientFigures& f) { return f.ttft_p50_ms; }, true},
        {"TTFT p99 (ms)", [](const ClientFigures& f) { return f.ttft_p99_ms; }, true},
        {"ITL p99 (ms)", [](const ClientFigures& f) { return f.itl_p99_ms; }, true},
        {"CPU per event (us)", [](const ClientFigures& f) { return f.cpu_us_per_event(); }, false},
    };
    for (const Row& r : rows) {
      const double without = median_of(runs, [&](const Pair& p) { return r.figure(p.harness); });
      const double with = median_of(runs, [&](const Pair& p) { return r.figure(p.reference); });
      const double diff = median_of(
          runs, [&](const Pair& p) { return r.figure(p.reference) - r.figure(p.harness); });
      const bool goal = r.timing && std::string_view(load.name) == "paced";
      std::printf("| %s | %s | %.2f | %.2f | %+.2f | %s | %s |\n", load.name, r.name, without, with,
                  diff, goal ? "<= 2 ms" : "",
                  goal ? verdict(std::fabs(diff) <= kGoalTimingMs) : "");
    }
  }
}

// The open-loop sender against the flood, one event per write and 64-token
// answers: Poisson arrivals at three rates, 5 s each, then a closed-loop
// point of the same requests for the CPU cost beside it. The send lag is the
// actual write minus the scheduled instant (or the instant a slot freed, for
// a request that waited for the cap). Then the same with block writes, which
// lets the simulator keep up with higher rates on a small machine.
void rate_table(bool per_event, const Options& o) {
  constexpr double kRateSeconds = 5;
  constexpr double kGoalLagMs = 1.0;
  constexpr double kGoalUpToRate = 2000;
  bench::SimulatorProcess sim(flood_args(per_event, o));
  std::printf(
      "\n### Open loop, Poisson, %u-token answers, %s, %.0f s a rate, median of %d runs\n\n",
      bench::kRateTokensPerRequest,
      per_event ? "one event per write" : "block writes (second figure)", kRateSeconds, o.runs);
  std::printf(
      "| rate req/s | achieved req/s | peak in flight | send lag p50 / p99 / max ms | goal | "
      "KS distance (p = 0.01 bound) | CPU us/request | CPU us/event |\n"
      "|---|---|---|---|---|---|---|---|\n");
  for (double rate : {500.0, 2000.0, 8000.0}) {
    std::vector<bench::RateFigures> runs;
    for (int run = 0; run < o.runs; ++run) {
      runs.push_back(bench::measure_rate_point(sim.base_url(), rate, kRateSeconds));
      const auto& f = runs.back();
      std::fprintf(stderr,
                   "[bench] rate %.0f %s run %d: %.0f of %.0f completed, lag p50 %.3f p99 %.3f max "
                   "%.3f ms, KS %.4f (< %.4f), %.2f us/request, %.3f us/event, %.0f waited\n",
                   rate, per_event ? "per event" : "blocks", run + 1, f.completed, f.requests,
                   f.lag_p50_ms, f.lag_p99_ms, f.lag_max_ms, f.ks_distance, f.ks_critical,
                   f.cpu_us_per_request(), f.cpu_us_per_event(), f.waited);
    }
    auto med = [&](auto figure) {
      std::vector<double> v;
      for (const auto& f : runs) v.push_back(figure(f));
      return median(v);
    };
    const double p99 = med([](const auto& f) { return f.lag_p99_ms; });
    const bool goal = per_event && rate <= kGoalUpToRate;
    std::printf("| %.0f | %.1f | %.0f | %.3f / %.3f / %.3f | %s | %.4f (%.4f) | %.2f | %.3f |\n",
                rate, med([](const auto& f) { return f.completed / f.duration_s; }),
                med([](const auto& f) { return f.peak_in_flight; }),
                med([](const auto& f) { return f.lag_p50_ms; }), p99,
                med([](const auto& f) { return f.lag_max_ms; }),
                goal ? verdict(p99 <= kGoalLagMs) : "-",
                med([](const auto& f) { return f.ks_distance; }), runs.front().ks_critical,
                med([](const auto& f) { return f.cpu_us_per_request(); }),
                med([](const auto& f) { return f.cpu_us_per_event(); }));
  }
  std::vector<bench::RateFigures> closed;
  for (int run = 0; run < o.runs; ++run)
    closed.push_back(bench::measure_closed_point(sim.base_url(), 64, 4000));
  std::vector<double> per_request, per_text_event;
  for (const auto& f : closed) {
    per_request.push_back(f.cpu_us_per_request());
    per_text_event.push_back(f.cpu_us_per_event());
  }
  std::printf("| closed loop c = 64 | %.1f | 64 | - | - | - | %.2f | %.3f |\n",
              closed.front().completed / closed.front().duration_s, median(per_request),
              median(per_text_event));
}

// A conversation's turn writes its whole history into its body: the cost
// per event must stay that of a single-turn request.
void sessions_table(const Options& o) {
  constexpr std::uint32_t kConcurrency = 64;
  const job::Sessions block{.sessions = 128,
                            .turns_min = 8,
                            .turns_max = 8,
                            .system_prompts = 4,
                            .system_prompt_tokens = 1024};
  bench::SimulatorProcess sim(flood_args(true, o));
  std::printf(
      "\n### Conversations of 8 turns over 1024-token system prompts, c = %u, one event per "
      "write, median of %d runs\n\n",
      kConcurrency, o.runs);
  std::printf(
      "| workload | requests | text events | CPU us/event | ratio to single turn | goal |\n"
      "|---|---|---|---|---|---|\n");
  std::vector<double> single_us, session_us;
  ClientFigures single, sessions;
  for (int run = 0; run < o.runs; ++run) {
    sessions = bench::measure_in_child([&] {
      const auto corpus = bench::point_corpus();
      return timings_of(bench::run_harness_sessions(*corpus, sim.base_url(), kConcurrency, block));
    });
    single = bench::measure_in_child([&] {
      const auto corpus = bench::point_corpus();
      return timings_of(bench::run_harness_point(*corpus, sim.base_url(), kConcurrency,
                                                 block.sessions * block.turns_max, true));
    });
    std::fprintf(stderr, "[bench] sessions run %d: %.3f us/event against %.3f single-turn\n",
                 run + 1, sessions.cpu_us_per_event(), single.cpu_us_per_event());
    session_us.push_back(sessions.cpu_us_per_event());
    single_us.push_back(single.cpu_us_per_event());
  }
  const double ratio = median(session_us) / median(single_us);
  std::printf("| single turn | %.0f | %.0f | %.3f | 1 | - |\n", single.completed,
              single.text_events, median(single_us));
  std::printf("| 8-turn conversations | %.0f | %.0f | %.3f | %.2f | %s |\n", sessions.completed,
              sessions.text_events, median(session_us), ratio, verdict(ratio <= 1.1));
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--only" && has_value) {
      const std::string_view v = argv[++i];
      o.flood = v == "flood";
      o.paced = v == "paced";
      o.engine = v == "engine";
      o.rate = v == "rate";
      o.sessions = v == "sessions";
      if (!o.flood && !o.paced && !o.engine && !o.rate && !o.sessions) return false;
    } else if (a == "--runs" && has_value) {
      o.runs = std::atoi(argv[++i]);
      if (o.runs < 1) return false;
    } else if (a == "--paced-concurrency" && has_value) {
      o.paced_concurrency = static_cast<std::uint32_t>(std::atoi(argv[++i]));
      if (o.paced_concurrency < 1) return false;
    } else if (a == "--sim-threads" && has_value) {
      o.sim_threads = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(
        "usage: point_bench [--only flood|paced|engine|rate|sessions] [--runs N] [--sim-threads "
        "N] "
        "[--paced-concurrency N]\n",
        stderr);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  try {
    if (o.flood) {
      flood_table(true, o);
      flood_table(false, o);
    }
    if (o.paced) paced_table(o);
    if (o.engine) engine_reads_table(o);
    if (o.rate) {
      rate_table(true, o);
      rate_table(false, o);
    }
    if (o.sessions) sessions_table(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[bench] point benchmark failed: %s\n",
                 jsonval::escape_controls(e.what()).c_str());
    return 1;
  }
  return 0;
}
