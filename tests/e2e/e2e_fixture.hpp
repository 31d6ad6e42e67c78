#pragma once
// Whole runs of the harness against the engine simulator: a temporary
// directory with the job and the corpus, the simulator on a free port, the
// harness run to its end, and the output protocol checked on every run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "jsonval/json_text.hpp"
#include "support/subprocess.hpp"

namespace e2e {

namespace json = boost::json;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Reading JSON exactly. Boost.JSON 1.81 may land a decimal one unit off the
// nearest double, which would make the byte-for-byte re-rendering below fail
// on a correct line; reals are therefore converted from their text here.

class ExactBuilder {
 public:
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);

  json::value result;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    stack_.push_back({json::object(), {}});
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) { return close(); }
  bool on_array_begin(json::error_code&) {
    stack_.push_back({json::array(), {}});
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) { return close(); }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    stack_.back().key = std::move(text_);
    text_.clear();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    text_.append(s.data(), s.size());
    json::value v = json::string(text_);
    text_.clear();
    return put(std::move(v));
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    number_.clear();
    return put(i);
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    number_.clear();
    return put(u);
  }
  bool on_double(double, json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    double d = 0;
    auto [end, ec] = std::from_chars(number_.data(), number_.data() + number_.size(), d);
    const bool ok = ec == std::errc() && end == number_.data() + number_.size();
    number_.clear();
    return ok && put(d);
  }
  bool on_bool(bool b, json::error_code&) { return put(b); }
  bool on_null(json::error_code&) { return put(nullptr); }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  struct Frame {
    json::value container;
    std::string key;
  };

  bool put(json::value v) {
    if (stack_.empty()) {
      result = std::move(v);
    } else if (auto* obj = stack_.back().container.if_object()) {
      // A repeated key keeps one member, so the re-rendered line comes out shorter.
      (*obj)[stack_.back().key] = std::move(v);
    } else {
      stack_.back().container.as_array().push_back(std::move(v));
    }
    return true;
  }
  bool close() {
    json::value done = std::move(stack_.back().container);
    stack_.pop_back();
    return put(std::move(done));
  }

  std::vector<Frame> stack_;
  std::string text_;
  std::string number_;
};

inline std::optional<json::value> parse_exact(std::string_view text) {
  json::basic_parser<ExactBuilder> parser{json::parse_options{}};
  json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || used != text.size() || !parser.done()) return std::nullopt;
  return std::move(parser.handler().result);
}

// A JSON number as a double, whether written as an integer or a real.
inline double number(const json::value& v) {
  if (v.is_double()) return v.as_double();
  if (v.is_int64()) return static_cast<double>(v.as_int64());
  if (v.is_uint64()) return static_cast<double>(v.as_uint64());
  throw std::runtime_error("not a number: " + jsonval::to_compact(v));
}

// ---------------------------------------------------------------------------
// Files.

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `content` to `name` (sub-directories created) and returns the full path.
  std::string write(const std::string& name, std::string_view content) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

inline constexpr std::string_view kBalancedCorpus =
    "{\"prompt\":\"Summarise the plot of a short story about a lighthouse keeper.\"}\n"
    "{\"prompt\":\"Explain how a bicycle gear works.\"}\n"
    "\n"
    "{\"prompt\":\"List three uses of copper.\"}\n";

inline constexpr std::string_view kVisionCorpus =
    "{\"prompt\":\"Describe the "
    "picture.\",\"images\":[{\"count\":1,\"width\":336,\"height\":336}]}\n"
    "{\"prompt\":\"What colours dominate this image?\","
    "\"images\":[{\"count\":1,\"width\":336,\"height\":336}]}\n";

// ---------------------------------------------------------------------------
// The engine simulator on a free port, killed when the object goes.

class Sim {
 public:
  explicit Sim(const std::vector<std::string>& switches) : proc_(argv(switches)) {
    const std::string first = proc_.read_line(10s);
    if (first.rfind("port ", 0) != 0) throw std::runtime_error("simulator did not start: " + first);
    port_ = std::stoi(first.substr(5));
    base_url_ = "http://127.0.0.1:" + std::to_string(port_);
  }

  const std::string& base_url() const { return base_url_; }

  // The simulator's counters (GET /sim/stats).
  json::object stats() const {
    const std::string body = get("/sim/stats");
    auto v = parse_exact(body);
    if (!v || !v->is_object()) throw std::runtime_error("bad /sim/stats answer: " + body);
    return v->as_object();
  }
  std::uint64_t stat(const char* name) const {
    return static_cast<std::uint64_t>(number(stats().at(name)));
  }

  void kill() { proc_.kill(); }

 private:
  static std::vector<std::string> argv(const std::vector<std::string>& switches) {
    std::vector<std::string> a{test_support::tool_path("morvane-engine-sim"), "--port", "0"};
    a.insert(a.end(), switches.begin(), switches.end());
    return a;
  }

  // One plain GET with the connection closed by the server; returns the body.
  std::string get(const std::string& path) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string req =
          "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
          reply.append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    const auto split = reply.find("\r\n\r\n");
    return split == std::string::npos ? std::string() : reply.substr(split + 4);
  }

  test_support::BackgroundProcess proc_;
  int port_ = 0;
  std::string base_url_;
};

// ---------------------------------------------------------------------------
// One run of the harness.

// The 24 result columns.
inline const std::set<std::string>& column_names() {
  static const std::set<std::string> names{"avg_power_w",
                                           "c_slo_max",
                                           "completion_integrity",
                                           "cv_primary",
                                           "e2e_p50_ms",
                                           "e2e_p99_ms",
                                           "error_rate_max",
                                           "goodput_concurrency",
                                           "goodput_rps",
                                           "incumbent_benchmark_id",
                                           "itl_p50_ms",
                                           "itl_p99_ms",
                                           "kv_capacity",
                                           "max_power_w",
                                           "pruned_bar_metric",
                                           "pruned_bar_value",
                                           "pruned_rung",
                                           "slo_version",
                                           "tokens_per_sec_multi",
                                           "tokens_per_sec_single",
                                           "ttft_ms",
                                           "ttft_p50_ms",
                                           "ttft_p99_ms",
                                           "vram_peak_gb"};
  return names;
}

inline constexpr std::string_view kNvmlNotice =
    "[bench] NVML unavailable \xE2\x80\x94 power/throttle/VRAM columns will be null";
inline constexpr std::string_view kFailurePrefix = "[bench] harness failure: ";

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (std::size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(text.substr(pos, nl - pos));
  if (pos < text.size()) lines.push_back(text.substr(pos));
  return lines;
}

struct BenchRun {
  int exit_code = -1;
  bool timed_out = false;
  std::string out;
  std::string err;
  std::vector<json::object> records;  // the stdout lines that parsed as objects
  std::vector<std::string> err_lines;

  // The records in short form: "phase warmup", "point ladder 8", "result ok".
  std::vector<std::string> course() const {
    std::vector<std::string> names;
    for (const auto& r : records) {
      const auto* event = r.if_contains("event");
      std::string name = event && event->is_string() ? std::string(event->as_string()) : "?";
      const auto add = [&name](const json::value& part) {
        name.push_back(' ');
        if (part.is_string())
          name.append(part.as_string().data(), part.as_string().size());
        else
          name.append(std::to_string(static_cast<long long>(number(part))));
      };
      if (name == "phase") add(r.at("phase"));
      if (name == "point") {
        add(r.at("phase"));
        add(r.at("concurrency"));
      }
      if (name == "result") add(r.at("status"));
      names.push_back(name);
    }
    return names;
  }

  const json::object& result() const {
    for (const auto& r : records)
      if (r.contains("event") && r.at("event") == "result") return r;
    throw std::runtime_error("the run wrote no result record");
  }
  const json::object& columns() const { return result().at("columns").as_object(); }
  const json::object& metrics() const { return result().at("metrics").as_object(); }

  // The point records, in order.
  std::vector<json::object> points() const {
    std::vector<json::object> list;
    for (const auto& r : records)
      if (r.at("event") == "point") list.push_back(r);
    return list;
  }

  // Standard error without the NVML notice.
  std::vector<std::string> diagnostics() const {
    std::vector<std::string> lines;
    for (const auto& l : err_lines)
      if (l != kNvmlNotice) lines.push_back(l);
    return lines;
  }
};

// The rules every output of the program keeps: one compact, key-sorted JSON
// object per stdout line (the program's own writer renders it identically), a
// result record with the 24 columns and only as the last line, "[bench] "
// lines on stderr, and exactly one failure line exactly when the status is 1.
inline void check_protocol(const BenchRun& run) {
  SCOPED_TRACE("protocol of the output:\n" + run.out + "\nstderr:\n" + run.err);
  ASSERT_FALSE(run.timed_out);
  if (!run.out.empty()) {
    EXPECT_EQ(run.out.back(), '\n') << "the last record is not ended";
  }
  const auto lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), run.records.size()) << "a stdout line is not a JSON object";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(jsonval::to_compact(json::value(run.records[i])), lines[i])
        << "line " << i << " is not in the compact sorted form";
    const auto* event = run.records[i].if_contains("event");
    ASSERT_TRUE(event && event->is_string()) << "line " << i << " has no event";
    if (*event == "result") {
      EXPECT_EQ(i + 1, lines.size()) << "the result record is not the last line";
      const auto& columns = run.records[i].at("columns").as_object();
      std::set<std::string> keys;
      for (const auto& kv : columns) keys.insert(std::string(kv.key()));
      EXPECT_EQ(keys, column_names());
      EXPECT_EQ(columns.at("slo_version"), "ttft1000-itl50-p99");
      EXPECT_TRUE(run.records[i].at("metrics").is_object());
    } else {
      EXPECT_TRUE(*event == "phase" || *event == "point" || *event == "vision_compatibility")
          << "unknown event " << jsonval::to_compact(*event);
    }
  }
  if (!run.err.empty()) {
    EXPECT_EQ(run.err.back(), '\n') << "the last diagnostic is not ended";
  }
  std::size_t failures = 0;
  for (const auto& l : run.err_lines) {
    EXPECT_EQ(l.rfind("[bench] ", 0), 0u) << "stray stderr line: " << l;
    if (l.rfind(kFailurePrefix, 0) == 0) ++failures;
  }
  const bool has_result = std::any_of(run.records.begin(), run.records.end(), [](const auto& r) {
    return r.at("event") == "result" || r.at("event") == "vision_compatibility";
  });
  if (run.exit_code == 0) {
    EXPECT_EQ(failures, 0u);
    EXPECT_TRUE(has_result) << "a successful run ended without its record";
  } else {
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(failures, 1u);
    EXPECT_FALSE(has_result) << "a failed run wrote a final record";
  }
}

inline std::string bench_binary() { return test_support::bench_path(); }

// Runs the harness with `args` (and extra "NAME=value" environment entries)
// and checks the output protocol.
inline BenchRun run_bench(const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {},
                          std::chrono::milliseconds timeout = 60s) {
  std::vector<std::string> argv{bench_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = test_support::run_process(argv, env, timeout);
  BenchRun run;
  run.exit_code = p.exit_code;
  run.timed_out = p.timed_out;
  run.out = std::move(p.out);
  run.err = std::move(p.err);
  for (const auto& line : split_lines(run.out)) {
    auto v = parse_exact(line);
    if (v && v->is_object()) run.records.push_back(v->as_object());
  }
  run.err_lines = split_lines(run.err);
  check_protocol(run);
  return run;
}

// A job file for `base_url` with the members of `extra` added.
inline std::string write_job(const TempDir& dir, const std::string& base_url,
                             const std::string& profile, json::object extra = {}) {
  json::object job{{"baseUrl", base_url}, {"model", "sim-model"}, {"profile", profile}};
  for (auto& kv : extra) job[kv.key()] = kv.value();
  return dir.write("job.json", jsonval::to_compact(job));
}

// The corpus directory of `dir` holding `file` with `content`.
inline std::string write_corpus(const TempDir& dir, const std::string& file,
                                std::string_view content) {
  dir.write("corpus/" + file, content);
  return (dir.path() / "corpus").string();
}

// Environment that loads the stand-in NVML library.
inline std::vector<std::string> fake_nvml_env(std::vector<std::string> settings) {
  settings.push_back("LD_LIBRARY_PATH=" + test_support::tool_path("fake_nvml"));
  return settings;
}

}  // namespace e2e
