#pragma once
// Helpers of the fault-injection tests: running the harness with its peak
// memory measured, a job and a corpus in a temporary directory, the engine
// simulator on a free port, and a scripted engine that serves whatever bytes a
// test wants on a raw TCP socket.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_simulator.hpp"
#include "support/harness_run.hpp"
#include "support/memory_bound.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace fault {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Running the harness.

struct BenchRun : test_support::ProcessResult {
  // Standard error's lines about the engine's metrics page, taken out of
  // `err`: these tests are about what the harness says of the requests.
  std::string engine_err;

  explicit BenchRun(test_support::ProcessResult p) : test_support::ProcessResult(std::move(p)) {
    std::string rest;
    std::size_t pos = 0;
    for (std::size_t nl; (nl = err.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      const std::string_view line(err.data() + pos, nl - pos);
      (test_support::is_engine_view_line(line) ? engine_err : rest).append(line).append("\n");
    }
    err = rest + err.substr(pos);
  }

  // The JSON records of standard output, one per ended line.
  std::vector<boost::json::value> records() const {
    auto lines = test_support::split_lines(out);
    if (!out.empty() && !out.ends_with('\n')) lines.pop_back();
    std::vector<boost::json::value> list;
    for (const auto& line : lines) list.push_back(boost::json::parse(line));
    return list;
  }
  // The "event" of every record, with the phase name of phase records.
  std::vector<std::string> course() const {
    std::vector<std::string> names;
    for (const auto& r : records()) {
      std::string name(r.at("event").as_string());
      if (name == "phase") name += ":" + std::string(r.at("phase").as_string());
      if (name == "result") name += ":" + std::string(r.at("status").as_string());
      names.push_back(name);
    }
    return names;
  }
  // The result record, or null when the run wrote none.
  boost::json::value result() const {
    for (auto& r : records())
      if (r.at("event") == "result") return r;
    return nullptr;
  }
};

// Runs the harness with `args` and kills its process group after `timeout`.
inline BenchRun run_bench(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  return BenchRun(test_support::run_harness(args, {}, timeout));
}

// The same with standard output closed (`>&-`) in the harness's process.
inline BenchRun run_bench_without_stdout(const std::vector<std::string>& args,
                                         std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{"/bin/sh", "-c", R"(exec "$0" "$@" >&-)",
                                test_support::bench_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return BenchRun(test_support::run_process(argv, {}, timeout));
}

// ---------------------------------------------------------------------------
// A job and a corpus on disk.

class Workspace {
 public:
  Workspace() {
    std::string corpus;
    for (int i = 0; i < 8; ++i)
      corpus += R"({"prompt":"Describe item )" + std::to_string(i) + R"( briefly."})" + "\n";
    write_corpus(corpus);
  }

  // Replaces the corpus file with `content`.
  void write_corpus(std::string_view content) const { dir_.write("balanced.jsonl", content); }
  std::filesystem::path corpus_file() const { return dir_.path() / "balanced.jsonl"; }

  // Writes `json` as the job and returns the harness arguments.
  std::vector<std::string> job_file(std::string_view json) const {
    const auto path = dir_.write("job.json", json);
    return {"--job", path, "--corpus-dir", dir_.path().string()};
  }

  // Writes a balanced job against `base_url` and returns the harness arguments.
  std::vector<std::string> job(const std::string& base_url, unsigned max_parallel,
                               std::string_view objective = "throughput") const {
    const auto path =
        dir_.write("job.json", R"({"baseUrl":")" + base_url +
                                   R"(","model":"sim-model","profile":"balanced","objective":")" +
                                   std::string(objective) + R"(","maxParallel":)" +
                                   std::to_string(max_parallel) + "}");
    return {"--job", path, "--corpus-dir", dir_.path().string()};
  }

 private:
  test_support::TempDir dir_{"fault-"};
};

// NVML is never there in these tests; the run goes on without it.
inline const std::string nvml_notice = std::string(test_support::nvml_notice) + "\n";

// ---------------------------------------------------------------------------
// The engine simulator.

using Simulator = test_support::EngineSimulator;

// ---------------------------------------------------------------------------
// A scripted engine: raw HTTP/1.1 on 127.0.0.1, one thread per connection.

// What the harness sent in one request.
struct Request {
  std::string head;
  std::string body;
  bool warmup() const { return body.find("Warmup request") != std::string::npos; }
  unsigned max_tokens() const {
    auto v = boost::json::parse(body);
    return static_cast<unsigned>(v.at("max_tokens").to_number<std::uint64_t>());
  }
};

inline std::string text_event(std::string_view text, std::string_view finish = {}) {
  std::string e = R"(data: {"choices":[{"index":0,"text":")" + std::string(text) + "\"";
  e += finish.empty() ? std::string(R"(,"finish_reason":null)")
                      : R"(,"finish_reason":")" + std::string(finish) + "\"";
  return e + "}]}\n\n";
}

inline std::string usage_event(unsigned tokens) {
  return R"(data: {"choices":[],"usage":{"completion_tokens":)" + std::to_string(tokens) + "}}\n\n";
}

// A complete, honest answer of `tokens` text events.
inline std::string honest_events(unsigned tokens) {
  std::string s;
  for (unsigned i = 1; i <= tokens; ++i) s += text_event(" tok", i == tokens ? "length" : "");
  return s + usage_event(tokens) + "data: [DONE]\n\n";
}

inline std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

inline constexpr std::string_view stream_head_chunked =
    "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n";
inline constexpr std::string_view stream_head_close =
    "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nconnection: close\r\n\r\n";

// A whole keep-alive answer with the given event text.
inline std::string chunked_answer(std::string_view events) {
  return std::string(stream_head_chunked) + chunk(events) + "0\r\n\r\n";
}

class ScriptedEngine {
 public:
  class Exchange {
   public:
    Exchange(ScriptedEngine& engine, boost::asio::ip::tcp::socket& socket, Request request)
        : engine_(engine), socket_(socket), request(std::move(request)) {}
    // False once the peer is gone or the engine is stopping.
    bool write(std::string_view bytes) {
      boost::system::error_code ec;
      boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
      return !ec;
    }
    // Sleeps, but wakes as soon as the engine stops.
    void sleep(std::chrono::milliseconds d) { engine_.sleep(d); }
    // Blocks until the engine stops.
    void stall() { engine_.sleep(std::chrono::hours(1)); }
    // The connection ends after this exchange.
    void close() { close_ = true; }
    bool closing() const { return close_ || reset_; }
    // The connection ends after this exchange with a reset, not an orderly close.
    void reset() {
      boost::system::error_code ignored;
      socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
      reset_ = true;
    }
    bool resetting() const { return reset_; }

   private:
    ScriptedEngine& engine_;
    boost::asio::ip::tcp::socket& socket_;
    bool close_ = false;
    bool reset_ = false;

   public:
    Request request;
    int number = 1;  // of the request on its connection, counting from 1
  };
  using Script = std::function<void(Exchange&)>;

  // After `max_accepts` connections the listening socket is closed, so later
  // connection attempts are refused; `backlog` is the listen queue.
  explicit ScriptedEngine(Script script, int max_accepts = -1, int backlog = 128)
      : script_(std::move(script)), acceptor_(io_) {
    using boost::asio::ip::tcp;
    tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(backlog);
    port_ = acceptor_.local_endpoint().port();
    listen_fd_ = acceptor_.native_handle();
    accept_thread_ = std::thread([this, max_accepts] { accept_loop(max_accepts); });
  }

  ~ScriptedEngine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
      if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    }
    wake_.notify_all();
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The whole answer to every GET (404 without a body unless set); set it
  // before the harness starts.
  void set_get_answer(std::string answer) { get_answer_ = std::move(answer); }
  int connections() const { return accepted_.load(); }
  int requests() const { return requests_.load(); }

 private:
  void sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, d, [this] { return stopping_; });
  }

  void accept_loop(int max_accepts) {
    for (int n = 0; max_accepts < 0 || n < max_accepts; ++n) {
      auto socket = std::make_unique<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      std::lock_guard lock(mutex_);
      if (ec || stopping_) break;
      ++accepted_;
      open_fds_.push_back(socket->native_handle());
      threads_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
    std::lock_guard lock(mutex_);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    listen_fd_ = -1;
  }

  void serve(std::unique_ptr<boost::asio::ip::tcp::socket> socket) {
    boost::asio::streambuf in;
    bool orderly = true;
    for (int number = 1;; ++number) {
      boost::system::error_code ec;
      std::size_t head_end = boost::asio::read_until(*socket, in, "\r\n\r\n", ec);
      if (ec) break;
      std::string head(static_cast<const char*>(in.data().data()), head_end);
      in.consume(head_end);
      std::size_t length = 0;
      std::string lower = head;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto at = lower.find("content-length:"); at != std::string::npos)
        length = std::stoul(lower.substr(at + 15));
      if (in.size() < length)
        boost::asio::read(*socket, in, boost::asio::transfer_exactly(length - in.size()), ec);
      if (ec) break;
      std::string body(static_cast<const char*>(in.data().data()), length);
      in.consume(length);
      if (head.starts_with("GET ")) {
        // The models list and the metrics; scripts speak only for completions.
        boost::asio::write(*socket, boost::asio::buffer(answer_get(head)), ec);
        if (ec) break;
        continue;
      }
      ++requests_;
      Exchange exchange(*this, *socket, Request{std::move(head), std::move(body)});
      exchange.number = number;
      script_(exchange);
      orderly = !exchange.resetting();
      if (exchange.closing()) break;
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    std::lock_guard lock(mutex_);
    boost::system::error_code ignored;
    if (orderly) socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    std::erase(open_fds_, socket->native_handle());
    socket->close(ignored);
  }

  std::string answer_get(const std::string&) const {
    if (!get_answer_.empty()) return get_answer_;
    return "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n";
  }

  Script script_;
  std::string get_answer_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int listen_fd_ = -1;  // open while accepting; guarded by mutex_
  int port_ = 0;
  std::thread accept_thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::atomic<int> accepted_{0};
  std::atomic<int> requests_{0};
};

// Serves a request with an honest answer of the requested length.
inline void answer_honestly(ScriptedEngine::Exchange& ex) {
  ex.write(chunked_answer(honest_events(ex.request.max_tokens())));
}

// The same, event by event with `gap` between them.
inline void answer_paced(ScriptedEngine::Exchange& ex, std::chrono::milliseconds gap) {
  const unsigned n = ex.request.max_tokens();
  ex.write(stream_head_chunked);
  for (unsigned i = 1; i <= n; ++i) {
    if (i > 1) ex.sleep(gap);
    if (!ex.write(chunk(text_event(" tok", i == n ? "length" : "")))) return;
  }
  ex.write(chunk(usage_event(n) + "data: [DONE]\n\n") + "0\r\n\r\n");
}

// The probe is the one measured request of 32 tokens. Answered with 20 ms
// between tokens it makes every request look slow, which keeps the ladder's
// points at their least prompt counts (15 at concurrency 1, 100 above).
inline bool is_probe(const Request& r) { return !r.warmup() && r.max_tokens() == 32; }
inline void answer_probe(ScriptedEngine::Exchange& ex) { answer_paced(ex, 20ms); }

// A well-behaved engine: the slow probe, every other request answered at once.
inline void answer_well(ScriptedEngine::Exchange& ex) {
  if (is_probe(ex.request)) return answer_probe(ex);
  answer_honestly(ex);
}

// The simulator set up the same way: instant answers, a slow probe.
inline std::vector<std::string> quick_sim_with_slow_probe() {
  return {"--ttft-ms", "0", "--itl-ms", "0", "--probe-ttft-ms", "0", "--probe-itl-ms", "20"};
}

// Peak resident memory every run must stay under, whatever the engine sends.
inline constexpr long max_peak_rss_kb = test_support::peak_rss_bound_kb(128 * 1024);

// What any run must show, whatever the engine did: no crash, no wait beyond
// the deadlines, bounded memory, and point figures that add up.
inline void expect_sound(const BenchRun& run, long peak_rss_bound_kb = max_peak_rss_kb) {
  EXPECT_FALSE(run.timed_out) << "the harness outlived its deadlines";
  EXPECT_EQ(run.signal, 0) << "killed by a signal\n" << run.err;
  EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.err;
  EXPECT_LT(run.peak_rss_kb, peak_rss_bound_kb);
  // Standard error holds whole "[bench] " lines only.
  std::size_t pos = 0;
  for (std::size_t nl; (nl = run.err.find('\n', pos)) != std::string::npos; pos = nl + 1)
    EXPECT_TRUE(std::string_view(run.err).substr(pos).starts_with("[bench] ")) << run.err;
  EXPECT_EQ(pos, run.err.size()) << "unterminated standard error line";
  // Standard output holds complete JSON lines only (records() parses each).
  EXPECT_TRUE(run.out.empty() || run.out.ends_with('\n')) << "unterminated record";
  EXPECT_NO_THROW(run.records()) << run.out;
  for (const auto& r : run.records()) {
    if (r.at("event") != "point") continue;
    const auto& summary = r.at("summary");
    EXPECT_LE(summary.at("completed").to_number<double>(), r.at("num_prompts").to_number<double>());
  }
  auto result = run.result();
  if (result.is_null()) return;
  for (const auto& entry : result.at("metrics").at("ladder").as_array()) {
    const auto& m = entry.at("result");
    const auto completed = m.at("completed").to_number<std::int64_t>();
    EXPECT_LE(completed, entry.at("num_prompts").to_number<std::int64_t>());
    EXPECT_LE(m.at("short_stops").to_number<std::int64_t>(), completed);
    EXPECT_LE(m.at("good").to_number<std::int64_t>(), completed);
  }
}

// What each answer of a ladder point gave back.
struct EveryAnswer {
  std::int64_t tokens;      // output tokens of each answer
  bool short_stop = false;  // each answer ended before its max_tokens
};

// Whether a ladder entry of the result's metrics completed every one of its
// prompts, each answer as `each` says. A failure names the point and the
// field that differs.
inline ::testing::AssertionResult completed_every_prompt(const boost::json::value& entry,
                                                         EveryAnswer each) {
  const auto& m = entry.at("result");
  const auto prompts = entry.at("num_prompts").to_number<std::int64_t>();
  const struct {
    const char* key;
    std::int64_t expected;
  } fields[] = {{"completed", prompts},
                {"total_output_tokens", each.tokens * prompts},
                {"short_stops", each.short_stop ? prompts : 0}};
  for (const auto& f : fields) {
    const auto actual = m.at(f.key).to_number<std::int64_t>();
    if (actual != f.expected)
      return ::testing::AssertionFailure()
             << "point c=" << entry.at("concurrency") << " of " << prompts << " prompts: " << f.key
             << " is " << actual << ", not " << f.expected;
  }
  return ::testing::AssertionSuccess();
}

// Standard error holds each of `lines` (a whole line or its start) and ends
// with `tail`. A point line's request count follows the probe's timing; the
// lines write it "N".
inline void expect_diagnostics(const BenchRun& run, const std::vector<std::string>& lines,
                               std::string_view tail) {
  const std::string err = std::regex_replace(
      run.err, std::regex(R"((\[bench\] point c=\d+: \d+ of )\d+( requests failed))"), "$1N$2");
  for (const auto& line : lines)
    EXPECT_NE(("\n" + err).find("\n" + line), std::string::npos) << "missing: " << line << "\n"
                                                                 << run.err;
  EXPECT_TRUE(run.err.ends_with(tail)) << run.err;
}

}  // namespace fault
