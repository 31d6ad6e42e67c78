/*
 * Turns what a harness process leaves behind into the RunEnd that the store keeps. harness_verdict
 * reads a result record only after an exit with status 0; otherwise it looks in standard error for
 * the harness's own failure line and falls back on the wait status in words. record_of_event picks
 * such records out of output lines, and tail_lines cuts a text down to its end.
 */
#include "sweep/plan/verdict.hpp"

#include <sys/wait.h>

#include <boost/json/parse.hpp>

#include "jsonval/json_text.hpp"
#include "sweep/plan/headline_flaw.hpp"
#include "sweep/plan/wait_status.hpp"

namespace sweep {

namespace bj = boost::json;

std::optional<bj::object> record_of_event(std::string_view line, std::string_view event) {
  bj::error_code ec;
  // With an error_code the parser reports malformed JSON instead of throwing, so a line of
  // ordinary output gives nothing.
  bj::value v = bj::parse(bj::string_view(line.data(), line.size()), ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto* e = v.as_object().if_contains("event");
  if (e == nullptr || !e->is_string() || e->get_string() != event) return std::nullopt;
  return std::move(v.as_object());
}

// The first line that starts with the marker wins. Only the 8 characters of "[bench] " are cut, so
// the text still begins with "harness failure: ", which harness_verdict tests for.
std::string harness_failure_line(std::string_view stderr_text) {
  constexpr std::string_view marker = "[bench] harness failure: ";
  std::size_t at = 0;
  while (at < stderr_text.size()) {
    const auto nl = stderr_text.find('\n', at);
    const auto line = stderr_text.substr(at, nl == std::string_view::npos ? nl : nl - at);
    if (line.starts_with(marker)) return std::string(line.substr(8));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return "";
}

std::string tail_lines(std::string_view text, std::size_t max_lines, std::size_t max_bytes) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // Walks back newline by newline: for "a\nb\nc" and 2 lines they are met at 3 and 1, the second
  // puts start at 2, and "b\nc" is left.
  std::size_t start = text.size();
  std::size_t count = 0;
  while (start > 0) {
    const auto nl = text.rfind('\n', start - 1);
    if (nl == std::string_view::npos) {
      start = 0;
      break;
    }
    if (++count == max_lines) {
      start = nl + 1;
      break;
    }
    start = nl;
  }
  std::string_view tail = text.substr(start);
  // The byte limit is applied last and keeps the end, so the first line kept may be partial.
  if (tail.size() > max_bytes) tail = tail.substr(tail.size() - max_bytes);
  return std::string(tail);
}

RunEnd harness_verdict(int wait_status, const std::optional<bj::object>& result,
                       const std::string& stderr_text, std::span<const std::string> figure_lines) {
  RunEnd end;
  end.stderr_text = stderr_text;
  if (WIFEXITED(wait_status)) end.exit_status = WEXITSTATUS(wait_status);
  // A killed harness has no exit status, and an empty optional does not equal 0, so its result
  // record is not used.
  if (end.exit_status == 0 && result) {
    const auto* status = result->if_contains("status");
    // A result's status is one of the row states a verdict sets.
    const RunState claimed =
        status != nullptr && status->is_string()
            ? parse_run_state(std::string_view(status->get_string())).value_or(RunState::Failed)
            : RunState::Failed;
    if (const auto* v = result->if_contains("bench_version"); v != nullptr && v->is_string())
      end.bench_version = std::string(v->get_string());
    if (const auto* c = result->if_contains("columns")) end.columns = jsonval::to_compact(*c);
    if (claimed == RunState::Ok) {
      end.state = RunState::Ok;
      // Said where the run's state is read: later recipes get no bar from it.
      const auto* metrics = result->if_contains("metrics");
      if (metrics != nullptr && metrics->is_object())
        if (auto flaw =
                headline_flaw(metrics->get_object(), headline_stop(figure_lines, stderr_text)))
          end.note = "sets no bar: " + *flaw;
      return end;
    }
    if (claimed == RunState::Disqualified || claimed == RunState::Dominated) {
      end.state = claimed;
      return end;
    }
    // Reached when the status is missing, not text or not a run state, and also for a run state
    // that is not accepted from a result.
    end.state = RunState::Failed;
    end.note = "the result record has an unknown status";
    return end;
  }
  end.state = RunState::Failed;
  const std::string failure = harness_failure_line(stderr_text);
  // The harness's own fault is no verdict on the recipe: like a record the
  // controller could not keep, it runs again next time.
  if (failure.starts_with("harness failure: internal error: ")) end.state = RunState::Interrupted;
  if (!failure.empty())
    end.note = failure;
  else if (end.exit_status == 0)
    end.note = "the harness ended without a result record";
  else
    end.note = "the harness " + describe_wait_status(wait_status);
  return end;
}

}  // namespace sweep
