#pragma once
// The state of one streamed answer: the counters the verdict is made from,
// the instants of the text events and the inter-token gaps. Fed line by line
// by scan_lines, closed into a RequestSample by finish().
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator/event_payload.hpp"
#include "generator/transport_failure.hpp"

namespace generator {

enum class StreamVerdict { Complete = 0, ShortStop = 1, Failed = 2 };

struct StreamTally {
  std::optional<std::string> finish_reason;   // the first non-empty one
  std::optional<std::uint32_t> usage_tokens;  // the last one
  std::uint32_t content_events = 0;
  bool saw_done = false;

  StreamVerdict verdict(std::uint32_t tokens, std::uint32_t expected) const;
};

class StreamState {
 public:
  using clock = std::chrono::steady_clock;

  // Text events a stream may carry beyond its expected tokens before it is
  // cut: room for engines that send a token-less first event with text (a
  // role or whitespace) or an extra one at the end.
  static constexpr std::uint32_t token_slack = 2;

  explicit StreamState(std::uint32_t expected_tokens);

  // One line without its '\n', stamped with the clock when it is processed.
  void on_line(std::string_view line);
  // The same with a given instant (replays and tests).
  void on_line(std::string_view line, clock::time_point now);

  // Appends the text of every token to `*into` as it comes (the caller
  // reserves room for the answer, so the appends allocate nothing).
  void keep_answer(std::string* into) {
    answer_ = into;
    parser_.capture_text(into != nullptr);
  }

  bool has_text() const { return first_text_.has_value(); }
  void mark_timed_out() { timed_out_ = true; }
  // Why the transport stopped reading the stream, for a broken stream's
  // failure message when the server gave no words of its own.
  void mark_broken(std::string_view description);
  // Ends the stream as failed, whatever it said so far or says later: it ran
  // past a bound of the harness. The first reason counts.
  void cut(std::string reason);
  // The stream was cut (the engine sent more text events than it may): stop
  // reading it.
  bool was_cut() const { return cut_because_.has_value(); }

  // Closes the stream; t0 is the instant taken before the request was sent.
  // A sample that is not completed says why in its `failure`.
  RequestSample finish(clock::time_point t0) &&;

  const StreamTally& tally() const { return tally_; }
  const std::vector<double>& gaps() const { return gaps_ms_; }

 private:
  template <class Now>
  void process(std::string_view line, Now&& now);
  void on_error_line(std::string_view payload);
  void note_server_error(std::string_view message);
  RequestFailure failure_of(const RequestSample& sample) const;

  std::uint32_t expected_tokens_;
  StreamTally tally_;
  std::optional<clock::time_point> first_text_;
  std::optional<clock::time_point> latest_text_;
  std::optional<clock::time_point> end_;
  std::vector<double> gaps_ms_;
  bool timed_out_ = false;
  std::optional<std::uint32_t> prompt_tokens_;
  std::optional<std::uint32_t> cached_tokens_;
  std::string* answer_ = nullptr;
  std::optional<std::string> server_error_;  // the first error the stream reported
  std::optional<std::string> broken_because_;
  std::optional<std::string> cut_because_;
  EventParser parser_;
};

// Appends chunk to buffer, hands every complete line to state.on_line and
// keeps the incomplete tail (dropped when longer than max_line_tail).
void scan_lines(std::string& buffer, std::string_view chunk, StreamState& state);

}  // namespace generator
