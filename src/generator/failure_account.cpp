/*
 * Turns request samples into short failure texts and answers yes-or-no questions about how
 * requests failed. failure_of() settles on one failure per sample, server_words() picks its
 * message, and group_failures() merges samples whose stage, status and cut message agree. The
 * describe functions print those groups, and point_failure_line() adds the totals. The predicates
 * at the end read the samples directly, without grouping.
 */
#include "generator/failure_account.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "jsonval/json_text.hpp"
#include "text/utf8.hpp"

namespace generator {
namespace {

// Enough to read the reason; error pages run on for kilobytes.
constexpr std::size_t message_chars = 200;

// The first `max_chars` characters of `s`, with "…" when cut. Counts code
// points by their lead bytes, so a stray byte counts as one.
std::string cut(std::string_view s, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // The cut waits for the lead byte after the last kept character, so no character is split and
    // a text of exactly max_chars comes back whole: with max_chars 3, "abc" stays and "abcd"
    // becomes "abc…".
    if (chars++ == max_chars) return std::string(s.substr(0, i)) + "\xE2\x80\xA6";
  }
  return std::string(s);
}

std::optional<std::string> string_member(const boost::json::object& o, std::string_view key) {
  if (const auto* v = o.if_contains(key); v != nullptr && v->is_string())
    return std::string(v->get_string());
  return std::nullopt;
}

// The words of a JSON error document: vLLM's {"object":"error","message":...},
// llama.cpp's and OpenAI's {"error":{"message":...}}, FastAPI's {"detail":...}.
std::optional<std::string> words_of_error_document(std::string_view body) {
  boost::system::error_code ec;
  const auto doc = boost::json::parse(body, ec);
  if (ec || !doc.is_object()) return std::nullopt;
  const auto& o = doc.get_object();
  if (const auto* error = o.if_contains("error")) {
    if (error->is_string()) return std::string(error->get_string());
    if (error->is_object())
      if (auto m = string_member(error->get_object(), "message")) return m;
  }
  if (auto m = string_member(o, "message")) return m;
  return string_member(o, "detail");
}

// Quoted for a terminal: quotes and backslashes escaped first, then the
// characters a terminal would act on.
std::string quoted(std::string_view s) {
  std::string plain;
  plain.reserve(s.size());
  for (char c : s) {
    if (c == '"' || c == '\\') plain += '\\';
    plain += c;
  }
  return '"' + jsonval::escape_controls(plain) + '"';
}

std::string describe(const FailureGroup& g, bool with_count) {
  std::string out = with_count ? std::to_string(g.count) + " \xC3\x97 " : std::string();
  out += stage_name(g.stage);
  if (g.stage == FailureStage::token_count) {
    // A range appears only where the group's counts differ: 3 to 5 received with 8 expected
    // throughout gives "3–5 of 8 tokens".
    auto span = [](std::uint32_t lo, std::uint32_t hi) {
      return lo == hi ? std::to_string(lo)
                      : std::to_string(lo) + "\xE2\x80\x93" + std::to_string(hi);
    };
    out += ": " + span(g.min_received, g.max_received) + " of " +
           span(g.min_expected, g.max_expected) + " tokens";
    if (!g.message.empty()) out += ", " + jsonval::escape_controls(g.message);
    return out;
  }
  if (g.status) out += " " + std::to_string(*g.status);
  if (!g.message.empty()) out += " " + quoted(g.message);
  return out;
}

}  // namespace

// A recorded failure wins; otherwise one is derived from the sample, and the order of the tests
// matters: a sample with an HTTP status is an http_status failure even if it also timed out. The
// completed flag is not looked at, so group_failures() and engine_stopped_answering() skip
// completed samples before they call this.
RequestFailure failure_of(const RequestSample& sample) {
  if (sample.failure) return *sample.failure;
  RequestFailure failure;
  if (sample.http_status) {
    failure.stage = FailureStage::http_status;
    failure.message = sample.error_body.value_or("");
  } else if (sample.timed_out) {
    failure.stage = FailureStage::first_token_timeout;
  } else if (sample.no_first_token) {
    failure.stage = FailureStage::stream_broken;
  } else if (sample.ttft_ms) {
    failure.stage = FailureStage::stream_broken;
  } else {
    failure.message = "no response";
  }
  return failure;
}

// For an HTTP failure the stored body takes precedence over the failure's own message, which is
// used only when there is no body.
std::string server_words(const RequestSample& sample) {
  const RequestFailure failure = failure_of(sample);
  if (failure.stage == FailureStage::http_status && sample.error_body) {
    if (auto words = words_of_error_document(*sample.error_body)) return *words;
    return std::string(text::trim_white_space(*sample.error_body));
  }
  return failure.message;
}

std::vector<FailureGroup> group_failures(std::span<const RequestSample> samples) {
  std::vector<FailureGroup> groups;
  for (const auto& sample : samples) {
    if (sample.completed) continue;
    const RequestFailure failure = failure_of(sample);
    std::optional<std::uint16_t> status;
    // A status seen with a failure of another stage is dropped, so it neither splits groups nor
    // shows up in the text.
    if (failure.stage == FailureStage::http_status) status = sample.http_status;
    // Comparing after the cut merges long messages that differ only beyond the first 200
    // characters.
    std::string message = cut(server_words(sample), message_chars);
    auto same = [&](const FailureGroup& g) {
      return g.stage == failure.stage && g.status == status && g.message == message;
    };
    auto it = std::ranges::find_if(groups, same);
    if (it == groups.end()) {
      FailureGroup g;
      g.stage = failure.stage;
      g.status = status;
      g.message = std::move(message);
      g.min_received = g.max_received = failure.received_tokens;
      g.min_expected = g.max_expected = failure.expected_tokens;
      groups.push_back(std::move(g));
      // push_back may have reallocated the vector, so the iterator is taken anew before the shared
      // update below.
      it = groups.end() - 1;
    }
    ++it->count;
    it->min_received = std::min(it->min_received, failure.received_tokens);
    it->max_received = std::max(it->max_received, failure.received_tokens);
    it->min_expected = std::min(it->min_expected, failure.expected_tokens);
    it->max_expected = std::max(it->max_expected, failure.expected_tokens);
  }
  // Largest group first; stability keeps groups of equal count in the order in which their first
  // samples came.
  std::ranges::stable_sort(groups, std::ranges::greater{}, &FailureGroup::count);
  return groups;
}

std::string describe_failures(std::span<const RequestSample> samples, std::size_t max_groups) {
  const auto groups = group_failures(samples);
  std::string out;
  const std::size_t shown = std::min(groups.size(), max_groups);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += "; ";
    out += describe(groups[i], true);
  }
  if (const std::size_t more = groups.size() - shown; more > 0)
    out += "; " + std::to_string(more) + (more == 1 ? " more kind" : " more kinds");
  return out;
}

std::string describe_failure(const RequestSample& sample) {
  const auto groups = group_failures(std::span(&sample, 1));
  return groups.empty() ? std::string() : describe(groups.front(), false);
}

std::optional<std::string> point_failure_line(std::uint32_t concurrency,
                                              std::span<const RequestSample> samples) {
  std::size_t failed = 0, resent = 0;
  for (const auto& s : samples) {
    failed += s.completed ? 0 : 1;
    resent += s.resent;
  }
  // A point without failed requests still gets a line when something was resent.
  if (failed == 0 && resent == 0) return std::nullopt;
  std::string line = "[bench] point c=" + std::to_string(concurrency) + ": ";
  if (failed != 0)
    line += std::to_string(failed) + " of " + std::to_string(samples.size()) +
            " requests failed: " + describe_failures(samples);
  if (resent != 0)
    line += (failed != 0 ? "; " : "") + std::to_string(resent) +
            (resent == 1 ? " request" : " requests") + " resent on a new connection";
  return line;
}

bool is_transport_stage(FailureStage stage) {
  switch (stage) {
    case FailureStage::invalid_url:
    case FailureStage::descriptors:
    case FailureStage::resolve:
    case FailureStage::connect:
    case FailureStage::tls:
    case FailureStage::write:
    case FailureStage::response:
      return true;
    default:
      return false;
  }
}

// Looks only at a recorded failure, not at one failure_of() would derive. Narrower than
// is_transport_stage(): write and response, for instance, are left out.
bool failed_before_connection(const RequestSample& sample) {
  if (sample.completed || !sample.failure) return false;
  switch (sample.failure->stage) {
    case FailureStage::invalid_url:
    case FailureStage::resolve:
    case FailureStage::connect:
    case FailureStage::tls:
      return true;
    default:
      return false;
  }
}

bool engine_stopped_answering(std::span<const RequestSample> samples) {
  auto unanswered = [](const RequestSample& s) {
    if (s.completed || s.http_status) return false;
    const RequestFailure failure = failure_of(s);
    // is_transport_stage() would accept this stage, so it has to be turned away first.
    if (failure.stage == FailureStage::descriptors) return false;
    return is_transport_stage(failure.stage) || failure.transport;
  };
  // Counts back from the end and stops at the first sample that does not qualify, so the result
  // depends on the order of the samples. Completed, unanswered, completed, unanswered, unanswered
  // gives a tail of 2 and true; a completed last sample gives 0 and false.
  std::size_t tail = 0;
  while (tail < samples.size() && unanswered(samples[samples.size() - 1 - tail])) ++tail;
  const bool some_completed =
      std::ranges::any_of(samples, [](const RequestSample& s) { return s.completed; });
  return tail >= 2 && some_completed;
}

// The timeout is recognised by its text, so whoever records a TLS failure must store the error
// code's message unchanged; any added words would make this return false.
bool handshake_timed_out(const RequestSample& sample) {
  static const std::string timed_out =
      boost::system::error_code(boost::asio::error::timed_out).message();
  return !sample.completed && sample.failure && sample.failure->stage == FailureStage::tls &&
         sample.failure->message == timed_out;
}

}  // namespace generator
