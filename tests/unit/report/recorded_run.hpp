#pragma once
// The recorded harness runs under data/ (and one hand-written rate run),
// read whole or line by line.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace report_test {

inline std::string recorded_text(const std::string& name) {
  std::ifstream in(std::string(MORVANE_REPORT_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> recorded_lines(const std::string& name) {
  std::istringstream in(recorded_text(name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first line of `text` that starts with `prefix`, or "".
inline std::string line_starting(const std::string& text, const std::string& prefix) {
  for (std::size_t at = 0; at < text.size();) {
    const auto nl = text.find('\n', at);
    const auto line = text.substr(at, nl - at);
    if (line.starts_with(prefix)) return line;
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return {};
}

inline constexpr const char* kServingRun = "serving_run.jsonl";
inline constexpr const char* kFastRun = "serving_fast_run.jsonl";
inline constexpr const char* kKilledEngineRun = "killed_engine_run.jsonl";
inline constexpr const char* kFailedRequestsRun = "failed_requests_run.jsonl";
inline constexpr const char* kRateRun = "rate_run.jsonl";

}  // namespace report_test
