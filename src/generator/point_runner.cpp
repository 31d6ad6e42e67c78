#include "generator/point_runner.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "generator/stream_completion.hpp"
#include "http/target.hpp"
#include "reduce/reduce_point.hpp"
#include "runtime/countdown.hpp"
#include "suite/v2/suite.hpp"

namespace generator {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

inline constexpr std::uint32_t warmup_tokens = 32;

// Everything the workers of one point share. Kept alive by every worker, so
// the last one may still signal while the caller goes on.
struct PointShared {
  PointShared(const asio::any_io_executor& ex, const corpus::Corpus& c, std::string_view base_url,
              std::string_view m, std::uint32_t n, std::uint32_t workers)
      : corpus(c),
        target(http::parse_target(request_url(c, base_url))),
        model(m),
        prompt_count(n),
        // Request i gets image number first_image + i, as it would if the
        // bodies were built in order before the point: the numbers do not
        // depend on which worker sends which request when.
        first_image(c.take_image_numbers(n)),
        running(ex, workers),
        able(workers) {
    samples.reserve(prompt_count);
  }

  const corpus::Corpus& corpus;  // outlives the point: run_point waits for every worker
  const std::optional<http::HttpTarget> target;  // parsed once for every request of the point
  const std::string model;
  const std::uint32_t prompt_count;
  const std::uint64_t first_image;
  std::atomic<std::uint64_t> next{0};
  std::mutex mutex;  // guards samples, held only to append
  std::vector<RequestSample> samples;
  runtime::Countdown running;       // the workers still at work
  std::atomic<std::uint32_t> able;  // the workers the harness could equip so far
};

// Runs on one lane from start to end: its connection, its timers and its
// requests never leave that lane's thread.
runtime::Task<void> worker(http::HttpClient& client, std::size_t lane,
                           std::shared_ptr<PointShared> shared) {
  const corpus::Corpus& corpus = shared->corpus;
  const bool chat = corpus.image.has_value();
  std::string body;             // one per worker, reused: grows to the largest body once
  std::string unfinished_line;  // likewise, for the incomplete last line of a stream
  bool last_answered = true;
  for (;;) {
    std::uint64_t i = shared->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= shared->prompt_count) co_return;
    const PlannedRequest plan = plan_request(corpus, i);
    // Images are made before the clock starts: their encoding is not the engine's time.
    auto images = corpus.image_urls(shared->first_image + i);
    if (!images) continue;
    // A server that closed the connection after a good answer (or said it
    // would) costs a new one; it is opened here, before the clock starts.
    // After a failure the next request meets whatever the server does now.
    if (last_answered && shared->target && !client.has_usable_idle(lane, shared->target->origin))
      co_await client.open_idle(lane, shared->target->origin);
    const Clock::time_point t0 = Clock::now();
    body.clear();
    append_request_body(body, shared->model, corpus.session_prompt(plan.session), plan.max_tokens,
                        chat, *images);
    RequestSample sample;
    bool harness_failed = false;
    try {
      sample = co_await stream_on_lane(client, lane, shared->target, body, plan.max_tokens, t0,
                                       first_token_deadline(t0, std::nullopt), unfinished_line);
      harness_failed = sample.failure && sample.failure->stage == FailureStage::descriptors;
    } catch (const std::exception& e) {
      // A request the harness could not set up (out of descriptors or
      // memory) is still one of the point's, and failed.
      sample = set_up_failed(e);
      harness_failed = true;
    }
    last_answered = !sample.failure;
    {
      std::lock_guard lock(shared->mutex);
      shared->samples.push_back(std::move(sample));
    }
    // A worker the harness cannot equip would fail every request it takes at
    // once; it leaves them to the workers that can send, unless it is the last.
    if (harness_failed && shared->able.fetch_sub(1, std::memory_order_acq_rel) > 1) co_return;
    if (harness_failed) shared->able.fetch_add(1, std::memory_order_acq_rel);
  }
}

// Opens, before the point's clock starts, the connections its workers will
// use: a wave of new connections inside the point would hold back the first
// requests of every worker behind the others' connects and handshakes, and
// time the harness rather than the engine.
asio::awaitable<void> open_point_connections(http::HttpClient& client,
                                             const std::optional<http::HttpTarget>& target,
                                             std::uint32_t workers) {
  if (!target || workers == 0) co_return;
  const std::size_t lanes = client.lane_count();
  const std::size_t used = std::min<std::size_t>(lanes, workers);
  auto wave = std::make_shared<runtime::Countdown>(client.executor(), used);
  for (std::size_t lane = 0; lane < used; ++lane) {
    // Worker w runs on lane w % lanes.
    const std::size_t on_lane = workers / lanes + (lane < workers % lanes ? 1 : 0);
    asio::co_spawn(client.lane_executor(lane), client.fill_idle(lane, target->origin, on_lane),
                   [wave](std::exception_ptr) { wave->arrive(); });
  }
  co_await wave->async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

PlannedRequest plan_request(const corpus::Corpus& corpus, std::uint64_t i) {
  PlannedRequest plan;
  plan.session = static_cast<std::uint32_t>(i % corpus.sessions.size());
  const auto& lens = corpus.output_lens;
  plan.max_tokens = lens && !lens->empty() ? (*lens)[i % lens->size()]
                                           : suite::v2::fixed_output_len(corpus.profile);
  return plan;
}

asio::awaitable<PointRun> run_point(http::HttpClient& client, const corpus::Corpus& corpus,
                                    std::string_view base_url, std::string_view model,
                                    std::uint32_t concurrency, std::uint32_t prompt_count) {
  // A worker beyond the number of requests would end at once; none is started.
  const std::uint32_t sendable = corpus.sessions.empty() ? 0 : prompt_count;
  const std::uint32_t workers = std::min(std::max<std::uint32_t>(concurrency, 1), sendable);
  auto shared =
      std::make_shared<PointShared>(client.executor(), corpus, base_url, model, sendable, workers);
  if (workers != 0) co_await open_point_connections(client, shared->target, workers);

  const Clock::time_point start = Clock::now();
  for (std::uint32_t w = 0; w < workers; ++w) {
    // Workers are dealt to the lanes in turn. One that fails is ignored; the
    // last one to end, however it ends, wakes the caller.
    const std::size_t lane = w % client.lane_count();
    asio::co_spawn(client.lane_executor(lane), worker(client, lane, shared),
                   [shared](std::exception_ptr) { shared->running.arrive(); });
  }
  if (workers != 0) co_await shared->running.async_wait(asio::as_tuple(asio::use_awaitable));
  const double duration_s =
      std::max(std::chrono::duration<double>(Clock::now() - start).count(), 1e-9);

  std::vector<RequestSample> samples;
  {
    std::lock_guard lock(shared->mutex);
    samples = std::move(shared->samples);
  }
  records::PointMetrics metrics = reduce::reduce_point(samples, prompt_count, duration_s);
  co_return PointRun{std::move(metrics), std::move(samples)};
}

asio::awaitable<std::vector<RequestSample>> warmup(http::HttpClient& client,
                                                   const corpus::Corpus& corpus,
                                                   std::string_view base_url,
                                                   std::string_view model, std::uint32_t count) {
  std::vector<RequestSample> samples;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto built = request(corpus, base_url, model, "Warmup request " + std::to_string(i) + ".",
                         warmup_tokens);
    if (!built) continue;
    samples.push_back(
        co_await stream_completion(client, built->url, built->body, warmup_tokens, std::nullopt));
    // The next handshakes would wait just as long for the same silence.
    if (handshake_timed_out(samples.back())) break;
  }
  co_return samples;
}

}  // namespace generator
