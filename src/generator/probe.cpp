#include "generator/probe.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <span>
#include <string>

#include "generator/error_words.hpp"
#include "generator/request.hpp"
#include "generator/stream_completion.hpp"
#include "jsonval/json_text.hpp"
#include "jsonval/numeric.hpp"
#include "protocol/diagnostic_line.hpp"
#include "reduce/failure_account.hpp"

namespace generator {

namespace {

// A mean gap over so few tokens says little about the engine.
constexpr std::uint32_t min_tokens_for_mean_itl = 6;

// Long enough for a restarting proxy or a briefly full queue, short beside
// the run.
constexpr std::chrono::seconds probe_retry_pause{1};

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  return std::ranges::any_of(needles,
                             [&](std::string_view n) { return text.find(n) != text.npos; });
}

}  // namespace

bool explicit_vision_unavailable(std::optional<std::uint16_t> status,
                                 std::optional<std::string_view> body) {
  if (!status) return false;
  switch (*status) {
    case 404:
    case 405:
      return true;
    case 400:
    case 415:
    case 422:
      break;
    default:
      return false;
  }
  std::string lower(body.value_or(""));
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  static constexpr std::array<std::string_view, 3> subject = {"image", "vision", "multimodal"};
  static constexpr std::array<std::string_view, 5> refusal = {
      "unsupported", "not supported", "does not support", "unavailable", "not available"};
  return contains_any(lower, subject) && contains_any(lower, refusal);
}

std::chrono::milliseconds probe_time_limit(double time_limit_ms) {
  if (!(time_limit_ms > 0.0)) return std::chrono::milliseconds::zero();
  // Far beyond any wait the stream reader allows; only keeps the cast defined.
  constexpr double cap = 1e15;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(time_limit_ms, cap)));
}

bool probe_worth_retrying(const RequestSample& sample) {
  if (auto status = sample.http_status()) return *status == 429 || *status == 503;
  return sample.lost_on_the_way();
}

ProbeOutcome judge_probe(const RequestSample& sample, bool with_images) {
  if (sample.completed) {
    records::ProbeReport report;
    report.ttft_ms = sample.ttft_ms;
    report.output_tokens = sample.output_tokens;
    if (sample.output_tokens >= min_tokens_for_mean_itl)
      report.mean_itl_ms = jsonval::mean(sample.itl_ms);
    return report;
  }
  // A sample that did not complete always says why.
  if (!sample.failure) return std::optional<records::ProbeReport>{};
  const RequestFailure& failure = *sample.failure;
  if (with_images && explicit_vision_unavailable(failure.status, failure.body)) {
    records::ProbeReport report;
    report.vision_unavailable = true;
    return report;
  }
  if (failure.status) {
    return std::unexpected(error::BenchError::no_measurable_response(
        "probe request failed with HTTP " + std::to_string(*failure.status) + ": " +
        error_words(failure.body)));
  }
  // No response head came back: nothing was measured, whatever the clock
  // says, so there is no slow first token to judge the recipe by.
  if (records::reach_of(failure.stage) != records::Reach::engine)
    return std::optional<records::ProbeReport>{};
  // The engine took the request and gave no text, by the deadline or before
  // its answer ended, however the answer ended.
  if (!sample.ttft_ms) {
    records::ProbeReport report;
    report.timed_out = sample.timed_out();
    return report;
  }
  return std::optional<records::ProbeReport>{};
}

boost::asio::awaitable<ProbeOutcome> run_probe(http::HttpClient& client, std::string_view base_url,
                                               std::string_view model, const corpus::Corpus& corpus,
                                               double time_limit_ms, std::uint32_t max_tokens) {
  auto built = request(corpus, base_url, model, corpus.first_prompt(), max_tokens);
  if (!built) {
    protocol::write_diagnostic(
        "[bench] probe got no measurable response: its request could not be built: " +
        jsonval::escape_controls(built.error().display()));
    co_return std::optional<records::ProbeReport>{};
  }
  RequestSample sample;
  std::uint32_t attempt = 1;
  for (;; ++attempt) {
    sample = co_await stream_completion(client, built->url, built->body, max_tokens,
                                        probe_time_limit(time_limit_ms));
    if (attempt == probe_attempts || !probe_worth_retrying(sample)) break;
    protocol::write_diagnostic(
        "[bench] probe attempt " + std::to_string(attempt) + " of " +
        std::to_string(probe_attempts) + " failed: " + reduce::describe_failure(sample) +
        "; trying again in " + std::to_string(probe_retry_pause.count()) + " s");
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, probe_retry_pause);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
  ProbeOutcome outcome = judge_probe(sample, corpus.image.has_value());
  if (auto line = probe_failure_line(sample, outcome, attempt)) protocol::write_diagnostic(*line);
  co_return outcome;
}

std::optional<std::string> probe_failure_line(const RequestSample& sample,
                                              const ProbeOutcome& outcome, std::uint32_t attempts) {
  // Nothing measured leaves no trace in the records: only this line says
  // why. A refusal's text is in the error itself, and a verdict on images or
  // on the first token speaks for itself, unless the server said why.
  if (sample.completed || !outcome) return std::nullopt;
  if (!*outcome) {
    return "[bench] probe got no measurable response after " + std::to_string(attempts) +
           (attempts == 1 ? " attempt: " : " attempts: ") + reduce::describe_failure(sample);
  }
  const bool server_spoke = sample.failure && sample.failure->from_server;
  if (!server_spoke || (*outcome)->vision_unavailable) return std::nullopt;
  return "[bench] probe request failed: " + reduce::describe_failure(sample);
}

}  // namespace generator
