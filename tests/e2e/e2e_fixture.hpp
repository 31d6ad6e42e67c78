#pragma once
// Whole runs of the harness against the engine simulator: a temporary
// directory with the job and the corpus, the simulator on a free port, the
// harness run to its end, and the output protocol checked on every run.
#include <algorithm>
#include <boost/json/value.hpp>
#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "jsonval/json_text.hpp"
#include "support/engine_simulator.hpp"
#include "support/exact_json.hpp"
#include "support/harness_run.hpp"
#include "support/temp_dir.hpp"

namespace e2e {

namespace json = boost::json;
using namespace std::chrono_literals;

using test_support::number;
using test_support::parse_exact;
using test_support::split_lines;
using TempDir = test_support::TempDir;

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

// The engine simulator on a free port, killed when the object goes.
using Sim = test_support::EngineSimulator;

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

inline constexpr std::string_view kNvmlNotice = test_support::nvml_notice;
inline constexpr std::string_view kFailurePrefix = "[bench] harness failure: ";

struct BenchRun {
  int exit_code = -1;
  bool timed_out = false;
  std::string out;
  std::string err;
  std::vector<json::object> records;   // the stdout lines that parsed as objects
  std::vector<std::string> err_lines;  // standard error but the engine's view of the run
  std::vector<std::string> engine_lines;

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

using test_support::is_engine_view_line;

// Runs the harness with `args` (and extra "NAME=value" environment entries)
// and checks the output protocol.
inline BenchRun run_bench(const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {},
                          std::chrono::milliseconds timeout = 60s) {
  auto p = test_support::run_harness(args, env, timeout);
  BenchRun run;
  run.exit_code = p.exit_code;
  run.timed_out = p.timed_out;
  run.out = std::move(p.out);
  run.err = std::move(p.err);
  for (const auto& line : split_lines(run.out)) {
    auto v = parse_exact(line);
    if (v && v->is_object()) run.records.push_back(v->as_object());
  }
  for (auto& line : split_lines(run.err))
    (is_engine_view_line(line) ? run.engine_lines : run.err_lines).push_back(std::move(line));
  check_protocol(run);
  return run;
}

// The lines of a figures file, each checked to be one compact, key-sorted
// JSON object with a "kind", as the program's writer renders it.
inline std::vector<json::object> read_figures(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "no figures file at " << path;
  std::vector<json::object> figures;
  for (std::string line; std::getline(in, line);) {
    auto v = parse_exact(line);
    EXPECT_TRUE(v && v->is_object()) << "a figures line is not a JSON object: " << line;
    if (!v || !v->is_object()) continue;
    EXPECT_EQ(jsonval::to_compact(*v), line) << "not in the compact sorted form";
    EXPECT_TRUE(v->as_object().contains("kind")) << "a figures line has no kind: " << line;
    figures.push_back(v->as_object());
  }
  return figures;
}

// The figures of one kind, in order.
inline std::vector<json::object> figures_of(const std::vector<json::object>& figures,
                                            std::string_view kind) {
  std::vector<json::object> out;
  for (const auto& f : figures)
    if (const auto* k = f.at("kind").if_string(); k && *k == kind) out.push_back(f);
  return out;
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
