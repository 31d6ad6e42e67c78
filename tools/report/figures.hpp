#pragma once
// A run's figures: the engine's view of each point, the account of its failed
// requests and the reasons its headline should not be trusted alone, as the
// harness writes them one JSON object a line. Lines of a kind not known here,
// lines that are not objects and a last line cut short are skipped, so a
// newer harness's file and a killed run's still read. Pure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// The engine's own view of one measured point; any figure may be missing.
struct EngineFigures {
  std::uint32_t concurrency = 0;  // a rate point's peak in flight
  std::optional<double> running_max;
  std::optional<double> running_mean;
  std::optional<double> waiting_max;
  std::optional<double> waiting_mean;
  std::optional<double> kv_peak;  // 0..1
  std::optional<double> preemptions;
  std::optional<double> generated_tokens;
  std::optional<double> prompt_tokens;
  std::optional<double> harness_tokens;   // the harness's own count of output tokens
  std::optional<double> prefix_hit_rate;  // 0..1
  bool counter_reset = false;
  std::optional<double> skipped_reads;
};

struct FailureGroup {
  std::string stage;                    // "connect", "status", …
  std::optional<std::uint32_t> status;  // an HTTP status failure's code
  std::string message;                  // raw: escape it for display
  std::uint64_t count = 0;
};

// The failed or resent requests of one point.
struct PointFailures {
  std::optional<std::uint32_t> concurrency;
  std::uint64_t requests = 0;
  std::uint64_t failed = 0;
  std::uint64_t resent = 0;
  std::vector<FailureGroup> groups;
};

struct Caveat {
  std::string name;  // "prompts_truncated", "client_bound", …; unknown names are kept
  std::optional<std::uint32_t> concurrency;
  std::optional<double> offered_rps;  // client_bound
  std::optional<double> difference;   // token_count_mismatch: engine minus harness over harness
  // headline_from_stopped_engine: the requests of that point that failed, and all it sent
  std::optional<double> failed;
  std::optional<double> sent;
};

struct RunFigures {
  std::vector<EngineFigures> engine_points;  // in measurement order
  std::vector<PointFailures> failures;
  std::vector<Caveat> caveats;
  std::size_t seen = 0;     // JSON objects with a "kind", of any kind
  std::size_t skipped = 0;  // lines not taken: not such an object, malformed, past the limit
  bool cut = false;         // the input went on past its limit

  // Whether the harness wrote figures for the run at all: a run recorded
  // before it did, or run without them, has none.
  bool any() const { return seen > 0; }
};

inline constexpr std::size_t figures_limit = 10000;  // figures kept of one run

// Takes one line, without its newline, into `f`.
void take_figure_line(RunFigures& f, std::string_view line, std::size_t limit = figures_limit);

// The figures of a run's lines, as a store keeps them.
RunFigures figures_from_lines(const std::vector<std::string>& lines);

}  // namespace report
