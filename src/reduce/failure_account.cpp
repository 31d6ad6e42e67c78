/*
 * Condenses the failed requests of a point into text for the user and answers questions about what
 * the failures mean. group_failures merges like failures, and describe words one group; the point
 * line, the summary and the single-request description all build on these two. The remaining
 * functions read the samples directly, to spot a refused key, a request that never got a
 * connection, or an engine that went silent.
 */
#include "reduce/failure_account.hpp"

#include <algorithm>

#include "jsonval/json_text.hpp"

namespace reduce {
namespace {

using records::FailureStage;
using records::RequestFailure;
using records::RequestSample;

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

// Gives for example 3 × HTTP 503 "overloaded", or for short stops 2 × short stop: 12–40 of 128
// tokens. A range whose ends are equal shrinks to one number.
std::string describe(const FailureGroup& g, bool with_count) {
  std::string out = with_count ? std::to_string(g.count) + " \xC3\x97 " : std::string();
  out += stage_name(g.stage);
  if (g.stage == FailureStage::token_count) {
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

std::vector<FailureGroup> group_failures(std::span<const RequestSample> samples) {
  std::vector<FailureGroup> groups;
  for (const auto& sample : samples) {
    if (sample.completed || !sample.failure) continue;
    const RequestFailure& failure = *sample.failure;
    // Token counts are left out of the comparison, so short stops of different lengths share a
    // group and widen its ranges instead of each making a new one.
    auto same = [&](const FailureGroup& g) {
      return g.stage == failure.stage && g.status == failure.status && g.message == failure.message;
    };
    auto it = std::ranges::find_if(groups, same);
    if (it == groups.end()) {
      FailureGroup g;
      g.stage = failure.stage;
      g.status = failure.status;
      g.message = failure.message;
      // Both ends start at the first sample's counts, so the ranges span only values that were
      // seen.
      g.min_received = g.max_received = failure.received_tokens;
      g.min_expected = g.max_expected = failure.expected_tokens;
      groups.push_back(std::move(g));
      // push_back may have reallocated the vector, so the iterator has to be taken afresh.
      it = groups.end() - 1;
    }
    ++it->count;
    it->min_received = std::min(it->min_received, failure.received_tokens);
    it->max_received = std::max(it->max_received, failure.received_tokens);
    it->min_expected = std::min(it->min_expected, failure.expected_tokens);
    it->max_expected = std::max(it->max_expected, failure.expected_tokens);
  }
  // Most frequent first; the stable sort keeps groups of equal count in the order they first
  // appeared.
  std::ranges::stable_sort(groups, std::ranges::greater{}, &FailureGroup::count);
  return groups;
}

std::string describe_failures(std::span<const RequestSample> samples, std::size_t max_groups) {
  const auto groups = group_failures(samples);
  std::string out;
  // With five groups and a limit of three, the three largest are worded and the text ends in "; 2
  // more kinds".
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
  // Treats the sample as a span of one, so the wording matches the grouped text, minus the count.
  // A completed sample forms no group and gives an empty string.
  const auto groups = group_failures(std::span(&sample, 1));
  return groups.empty() ? std::string() : describe(groups.front(), false);
}

std::optional<std::string> point_failure_line(std::uint32_t concurrency,
                                              std::span<const RequestSample> samples) {
  std::size_t failed = 0, resent = 0;
  for (const auto& s : samples) {
    failed += s.completed ? 0 : 1;
    // Added for completed samples too, so a point without failures still gets a line when
    // something was resent.
    resent += s.resent;
  }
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

std::optional<std::string> api_key_hint(std::span<const RequestSample> samples, bool key_set) {
  // One 401 among the samples is enough. A sample without a status compares unequal.
  const bool unauthorized = std::ranges::any_of(
      samples, [](const RequestSample& s) { return s.http_status() == std::uint16_t{401}; });
  if (!unauthorized) return std::nullopt;
  return std::string("[bench] the engine answered HTTP 401 Unauthorized: ") +
         (key_set ? "it refused the API key in OPENAI_API_KEY"
                  : "it asks for an API key; set OPENAI_API_KEY to it");
}

// Running out of file descriptors does not count here: that stage has the reach harness, not
// no_connection.
bool failed_before_connection(const RequestSample& sample) {
  return sample.failure &&
         records::reach_of(sample.failure->stage) == records::Reach::no_connection;
}

bool engine_stopped_answering(std::span<const RequestSample> samples) {
  // Out of descriptors, the harness sent nothing: the engine may be well.
  auto unanswered = [](const RequestSample& s) {
    // The order matters: lost_on_the_way() is true only when failure is set, which makes the
    // dereference after it valid.
    return s.lost_on_the_way() && records::reach_of(s.failure->stage) != records::Reach::harness;
  };
  // Counts the unbroken run of unanswered samples at the end of the span, so the result depends on
  // the samples' order. A completed sample followed by two lost ones gives true; lost, completed,
  // lost gives a tail of 1 and false.
  std::size_t tail = 0;
  while (tail < samples.size() && unanswered(samples[samples.size() - 1 - tail])) ++tail;
  const bool some_completed =
      std::ranges::any_of(samples, [](const RequestSample& s) { return s.completed; });
  // A single loss is not enough, and without any completed sample the engine was never seen
  // answering, so it cannot be said to have stopped.
  return tail >= 2 && some_completed;
}

}  // namespace reduce
