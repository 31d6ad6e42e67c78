#include "generator/stream_state.hpp"

#include <algorithm>

#include "generator/line_scanner.hpp"
#include "generator/millis.hpp"
#include "text/utf8.hpp"

namespace generator {
namespace {

// Enough for every length the suite asks for; a bogus expected length cannot
// make one stream reserve unbounded memory (the list still grows if needed,
// never past the expected tokens and their slack).
constexpr std::uint32_t max_gap_reserve = 65536;

}  // namespace

StreamVerdict StreamTally::verdict(std::uint32_t tokens, std::uint32_t expected) const {
  if (!finish_reason) {
    if (saw_done && tokens == expected) return StreamVerdict::Complete;
    return StreamVerdict::Failed;
  }
  const std::string& reason = *finish_reason;
  if (tokens == expected && (reason == "length" || reason == "stop" || reason == "eos_token" ||
                             reason == "stop_sequence"))
    return StreamVerdict::Complete;
  if ((reason == "stop" || reason == "eos_token" || reason == "stop_sequence") && tokens > 0 &&
      tokens < expected)
    return StreamVerdict::ShortStop;
  return StreamVerdict::Failed;
}

StreamState::StreamState(std::uint32_t expected_tokens) : expected_tokens_(expected_tokens) {
  // One gap fewer than the text events a stream may carry: reserved once, so
  // a stream never reallocates its gaps.
  gaps_ms_.reserve(
      std::min(expected_tokens + std::uint64_t{token_slack}, std::uint64_t{max_gap_reserve}));
}

void StreamState::on_line(std::string_view line) {
  process(line, [] { return clock::now(); });
}

void StreamState::on_line(std::string_view line, clock::time_point now) {
  process(line, [now] { return now; });
}

template <class Now>
void StreamState::process(std::string_view line, Now&& now) {
  if (cut_because_ || !text::valid_utf8(line)) return;
  std::string_view trimmed = text::trim_white_space(line);
  constexpr std::string_view data_field = "data:";
  if (!trimmed.starts_with(data_field)) {
    constexpr std::string_view error_field = "error:";
    if (trimmed.starts_with(error_field)) on_error_line(trimmed.substr(error_field.size()));
    return;
  }
  std::string_view payload = text::trim_white_space(trimmed.substr(data_field.size()));

  if (payload == "[DONE]") {
    tally_.saw_done = true;
    if (!end_) end_ = now();
    return;
  }

  const EventFields* event = parser_.parse(payload);
  if (event == nullptr) return;

  if (event->usage_tokens) tally_.usage_tokens = event->usage_tokens;
  if (event->prompt_tokens) prompt_tokens_ = event->prompt_tokens;
  if (event->cached_tokens) cached_tokens_ = event->cached_tokens;
  if (event->has_error) note_server_error(event->error_message);

  // One instant per line, taken only when the line needs one.
  std::optional<clock::time_point> at;
  if (event->has_text) {
    // An engine may not send more than it was asked for; one that goes on
    // (or never stops) is cut here, before its events can grow the gaps.
    if (tally_.content_events >= expected_tokens_ + std::uint64_t{token_slack}) {
      cut("the engine sent more than " + std::to_string(expected_tokens_) + " tokens");
      return;
    }
    at = now();
    if (latest_text_) gaps_ms_.push_back(to_ms(*at - *latest_text_));
    if (!first_text_) first_text_ = at;
    latest_text_ = at;
    ++tally_.content_events;
    if (answer_ != nullptr) answer_->append(event->text);
  }
  if (event->finish_reason && !event->finish_reason->empty()) {
    if (!tally_.finish_reason) tally_.finish_reason.emplace(*event->finish_reason);
    if (!end_) end_ = at ? *at : now();
  }
}

// llama.cpp's server reports a failure after its 200 head as
// `error: {"code":500,"message":"..."}`; anything else after "error:" is
// taken as the words themselves.
void StreamState::on_error_line(std::string_view payload) {
  payload = text::trim_white_space(payload);
  const EventFields* event = parser_.parse_error_line(payload);
  if (event == nullptr) {
    note_server_error(payload);
  } else if (event->has_error) {
    note_server_error(event->error_message);
  }
}

void StreamState::note_server_error(std::string_view message) {
  if (server_error_) return;
  constexpr std::size_t keep = 4096;
  server_error_.emplace(message.substr(0, std::min(keep, message.size())));
}

void StreamState::mark_broken(std::string_view description) {
  if (!broken_because_) broken_because_.emplace(description);
}

void StreamState::cut(std::string reason) {
  if (!cut_because_) cut_because_ = std::move(reason);
}

RequestFailure StreamState::failure_of(const RequestSample& sample) const {
  const bool server_spoke = server_error_ && !server_error_->empty();
  auto saying = [&](FailureStage stage, std::string_view words) {
    RequestFailure failure = records::failure_saying(stage, words);
    failure.from_server = server_spoke;
    return failure;
  };
  auto words = [&](std::string_view otherwise) {
    return server_spoke ? std::string_view(*server_error_) : otherwise;
  };
  if (cut_because_) return saying(FailureStage::stream_broken, *cut_because_);
  if (!first_text_) {
    if (timed_out_)
      return saying(FailureStage::first_token_timeout,
                    words("no text before the first-token deadline"));
    return saying(FailureStage::stream_broken,
                  words(broken_because_.value_or("the stream ended before any text")));
  }
  // A server that reported an error in the stream broke it, whatever came
  // after (llama.cpp ends with `data: [DONE]`, vLLM may add a finish reason):
  // its words explain the failure better than a token count.
  if (server_spoke || (!tally_.finish_reason && !tally_.saw_done))
    return saying(FailureStage::stream_broken,
                  words(broken_because_.value_or("the stream ended without a finish reason")));
  RequestFailure failure =
      saying(FailureStage::token_count, tally_.finish_reason
                                            ? "finish_reason \"" + *tally_.finish_reason + "\""
                                            : std::string("no finish_reason"));
  failure.received_tokens = sample.output_tokens;
  failure.expected_tokens = expected_tokens_;
  return failure;
}

RequestSample StreamState::finish(clock::time_point t0) && {
  RequestSample sample;
  sample.prompt_tokens = prompt_tokens_;
  sample.cached_prompt_tokens = cached_tokens_;
  if (!first_text_) {
    sample.failure = failure_of(sample);
    return sample;
  }
  std::uint32_t n = tally_.content_events;
  if (tally_.usage_tokens) {
    n = *tally_.usage_tokens;
  } else if (tally_.finish_reason == "length") {
    n = expected_tokens_;
  }
  StreamVerdict verdict = tally_.verdict(n, expected_tokens_);

  double ttft = to_ms(*first_text_ - t0);
  double e2el = to_ms(end_.value_or(*latest_text_) - t0);
  sample.ttft_ms = ttft;
  sample.e2el_ms = e2el;
  if (n >= 2) sample.tpot_ms = (e2el - ttft) / static_cast<double>(n - 1);
  sample.itl_ms = std::move(gaps_ms_);
  sample.output_tokens = n;
  sample.completed = verdict != StreamVerdict::Failed && !cut_because_;
  sample.short_stop = sample.completed && verdict == StreamVerdict::ShortStop;
  if (!sample.completed) sample.failure = failure_of(sample);
  return sample;
}

void scan_lines(std::string& buffer, std::string_view chunk, StreamState& state) {
  scan_lines(buffer, chunk, [&state](std::string_view line) { state.on_line(line); });
}

}  // namespace generator
