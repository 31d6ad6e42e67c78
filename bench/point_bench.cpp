// Whole points against the engine simulator: the client's CPU time per
// streamed token event, its peak memory, and how faithfully it times a
// server that sends on a fixed clock. Each benchmark runs one point.
//
//   point_bench --benchmark_filter=FastPoint/1024   (CPU per event, peak RSS)
//   point_bench --benchmark_filter=Fidelity         (TTFT 50 ms, ITL 20 ms)
//
// The simulator is <build>/tools/morvane-engine-sim, or $MORVANE_TOOLS_DIR's.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corpus/corpus.hpp"
#include "generator/http_client.hpp"
#include "generator/point_runner.hpp"
#include "jsonval/numeric.hpp"
#include "reduce/point_metrics_json.hpp"

extern char** environ;

namespace {

std::string simulator_path() {
  if (const char* dir = std::getenv("MORVANE_TOOLS_DIR"))
    return std::string(dir) + "/morvane-engine-sim";
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "tools" / "morvane-engine-sim").string();
}

// The simulator on a free port, killed when this goes out of scope.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> args) {
    args.insert(args.begin(), {simulator_path(), "--port", "0"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    fd_ = out[0];
    if (!line.starts_with("port ")) throw std::runtime_error("simulator said: " + line);
    base_url_ = "http://127.0.0.1:" + line.substr(5);
  }
  ~Simulator() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(fd_);
  }
  const std::string& base_url() const { return base_url_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string base_url_;
};

std::unique_ptr<corpus::Corpus> bench_corpus() {
  auto c = std::make_unique<corpus::Corpus>();
  c->version = "bench-v2:balanced@bench";
  c->profile = suite::v2::LoadProfile::Balanced;  // 256 tokens per request
  c->first_prompt = "first";
  for (int i = 0; i < 1000; ++i)
    c->prompts.push_back("Session " + std::to_string(i) + ": tell me a long story.");
  return c;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

double peak_rss_mb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Runs a point on an io_context served by one thread per core, as the
// program does. With `warm`, a first point opens the connections, as the
// earlier points of a ladder do, and the second one is reported.
boost::json::object measure(const std::string& base_url, std::uint32_t concurrency,
                            std::uint32_t prompts, bool warm = false) {
  auto corpus = bench_corpus();
  boost::asio::io_context ioc;
  auto client = generator::HttpClient::create(ioc.get_executor()).value();
  records::PointMetrics metrics;
  for (int round = warm ? 0 : 1; round < 2; ++round) {
    auto result = boost::asio::co_spawn(
        ioc, generator::run_point(*client, *corpus, base_url, "sim-model", concurrency, prompts),
        boost::asio::use_future);
    ioc.restart();
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
      pool.emplace_back([&] { ioc.run(); });
    for (auto& t : pool) t.join();
    metrics = result.get().metrics;
  }
  return reduce::point_metrics_json(metrics);
}

double metric(const boost::json::object& m, const char* key) {
  return jsonval::num(m, key).value_or(-1.0);
}

void FastPoint(benchmark::State& state) {
  const auto concurrency = static_cast<std::uint32_t>(state.range(0));
  Simulator sim({"--fast", "--capacity", "100000", "--threads", "1"});
  for (auto _ : state) {
    double cpu0 = cpu_seconds();
    auto m = measure(sim.base_url(), concurrency, concurrency * 4);
    double cpu = cpu_seconds() - cpu0;
    double events = metric(m, "total_output_tokens");
    state.counters["completed"] = metric(m, "completed");
    state.counters["events"] = events;
    state.counters["cpu_us_per_event"] = cpu * 1e6 / events;
    state.counters["events_per_s"] = metric(m, "output_throughput");
    state.counters["peak_rss_mb"] = peak_rss_mb();
  }
}
BENCHMARK(FastPoint)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

void Fidelity(benchmark::State& state) {
  Simulator sim({"--ttft-ms", "50", "--itl-ms", "20", "--capacity", "100000", "--threads",
                 std::to_string(state.range(2))});
  for (auto _ : state) {
    const auto c = static_cast<std::uint32_t>(state.range(1));
    auto m = measure(sim.base_url(), c, 2 * c, state.range(0) != 0);
    state.counters["completed"] = metric(m, "completed");
    for (const char* key : {"median_ttft_ms", "p99_ttft_ms", "median_itl_ms", "p99_itl_ms"})
      state.counters[key] = metric(m, key);
  }
}
// Arguments: connections opened inside the point (0) or kept from a point
// before (1); concurrency; simulator threads. The low-concurrency runs tell
// the client's own timing error from what a loaded simulator adds.
BENCHMARK(Fidelity)
    ->ArgNames({"kept", "c", "sim_threads"})
    ->Args({0, 256, 1})
    ->Args({1, 256, 1})
    ->Args({1, 256, 2})
    ->Args({1, 16, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
