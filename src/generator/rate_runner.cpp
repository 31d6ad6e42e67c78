#include "generator/rate_runner.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "generator/open_loop_sender.hpp"
#include "generator/point_runner.hpp"
#include "generator/process_cpu.hpp"
#include "generator/request.hpp"
#include "generator/scheduled_write.hpp"
#include "generator/stream_completion.hpp"
#include "http/exchange.hpp"
#include "http/target.hpp"
#include "reduce/reduce_point.hpp"
#include "runtime/countdown.hpp"
#include "runtime/executor.hpp"

namespace generator {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The schedule starts this long after the slots are started, so that the
// first requests are prepared like every later one.
constexpr std::chrono::milliseconds start_lead{200};

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void keep_max(std::atomic<std::uint32_t>& max, std::uint32_t value) {
  std::uint32_t seen = max.load(std::memory_order_relaxed);
  while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

void keep_max(std::atomic<Clock::rep>& max, Clock::rep value) {
  Clock::rep seen = max.load(std::memory_order_relaxed);
  while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// Everything the slots of one point share; kept alive by every slot.
struct RateShared {
  RateShared(const asio::any_io_executor& ex, const corpus::Corpus& c, std::string_view base_url,
             std::string_view m, std::span<const double> offsets_s, std::size_t slots,
             const OpenLoopRequests* r)
      : corpus(c),
        requests(r),
        target(http::parse_target(r ? r->url(base_url) : request_url(c, base_url))),
        model(m),
        first_image(c.take_image_numbers(offsets_s.size())),
        running(ex, slots),
        sender(slots) {
    due.reserve(offsets_s.size());
    for (double s : offsets_s)
      due.push_back(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)));
    samples.reserve(due.size());
    send_lag_ms.reserve(due.size());
    first_token_s.reserve(due.size());
    written_s.assign(due.size(), std::numeric_limits<double>::quiet_NaN());
  }

  const corpus::Corpus& corpus;      // outlives the point: run_rate_point waits for every slot
  const OpenLoopRequests* requests;  // likewise; null for the corpus's session prompts
  const std::optional<http::HttpTarget> target;
  const std::string model;
  const std::uint64_t first_image;
  std::vector<Clock::duration> due;  // request i's instant, from `start`
  Clock::time_point start;           // set before any slot runs
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint32_t> in_flight{0};
  std::atomic<std::uint32_t> peak_in_flight{0};
  std::atomic<std::uint32_t> waited{0};
  std::atomic<Clock::rep> last_answer{0};  // since `start`
  std::mutex mutex;                        // guards the two lists, held only to append
  std::vector<RequestSample> samples;
  std::vector<double> send_lag_ms;
  std::vector<double> first_token_s;
  // One element per request, each written by the one slot that sent it.
  std::vector<double> written_s;
  runtime::Countdown running;
  OpenLoopSender sender;  // last: its thread ends before the rest goes
};

// One slot: runs on one lane from start to end.
runtime::Task<void> slot(http::HttpClient& client, std::size_t lane,
                         std::shared_ptr<RateShared> shared) {
  const corpus::Corpus& corpus = shared->corpus;
  const bool chat = corpus.image.has_value();
  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, runtime::Executor> timer(
      co_await asio::this_coro::executor);
  std::string body;  // reused: grows to the largest body once
  std::string unfinished_line;
  std::unique_ptr<http::Connection> own;
  SentSignal sent(co_await asio::this_coro::executor);
  SendTicket ticket{.lane = client.lane_executor(lane), .signal = &sent};
  Clock::time_point free_since = Clock::time_point::min();
  for (;;) {
    const std::uint64_t i = shared->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= shared->due.size()) co_return;
    const Clock::time_point due = shared->start + shared->due[i];
    // The slot that takes a request is the first to have become free since
    // the one before was taken: freed after the instant, every slot was busy.
    if (free_since > due) shared->waited.fetch_add(1, std::memory_order_relaxed);
    // The send lag counts from when the request could go: a wait for the cap
    // is the user's limit (counted as waited, and in the latencies), not the
    // client falling behind.
    const Clock::time_point ready = std::max(due, free_since);
    const PlannedRequest plan = shared->requests ? PlannedRequest{} : plan_request(corpus, i);
    auto images = shared->requests ? error::Result<std::vector<std::string>>{}
                                   : corpus.image_urls(shared->first_image + i);
    if (!images) continue;

    // Waits on the timer inline: a coroutine per wait would cost a frame.
    if (Clock::now() < due - prepare_lead) {
      timer.expires_at(due - prepare_lead);
      co_await timer.async_wait(runtime::use_task);
    }
    if (shared->target) co_await ready_own(client, lane, *shared->target, own);
    body.clear();
    std::uint32_t max_tokens = plan.max_tokens;
    if (shared->requests)
      max_tokens = shared->requests->append_body(i, shared->model, body);
    else
      append_request_body(body, shared->model, corpus.session_prompt(plan.session), plan.max_tokens,
                          chat, *images);
    ScheduledSend sending{&own};
    if (shared->target) {
      co_await write_on_schedule(*shared->target, body, due, shared->sender, ticket, sent, sending);
    } else if (Clock::now() < due) {
      timer.expires_at(due);
      co_await timer.async_wait(runtime::use_task);
    }

    keep_max(shared->peak_in_flight, shared->in_flight.fetch_add(1, std::memory_order_relaxed) + 1);
    RequestSample sample;
    try {
      sample = co_await stream_on_lane(client, lane, shared->target, body, max_tokens, due,
                                       first_token_deadline(Clock::now(), std::nullopt),
                                       unfinished_line, &sending);
    } catch (const std::exception& e) {
      sample = set_up_failed(e);
    }
    shared->in_flight.fetch_sub(1, std::memory_order_relaxed);
    free_since = Clock::now();
    keep_max(shared->last_answer, (free_since - shared->start).count());
    // Its TTFT counts from the instant, so the first token came then.
    const std::optional<double> first_token =
        sample.ttft_ms
            ? std::optional<double>(std::chrono::duration<double>(shared->due[i]).count() +
                                    *sample.ttft_ms / 1000)
            : std::nullopt;
    {
      std::lock_guard lock(shared->mutex);
      if (first_token) shared->first_token_s.push_back(*first_token);
      shared->samples.push_back(std::move(sample));
      if (sending.written != Clock::time_point{})
        shared->send_lag_ms.push_back(millis(sending.written - ready));
    }
    if (sending.written != Clock::time_point{}) {
      shared->written_s[i] = std::chrono::duration<double>(sending.written - shared->start).count();
    }
  }
}

}  // namespace

asio::awaitable<RateRun> run_rate_point(http::HttpClient& client, const corpus::Corpus& corpus,
                                        std::string_view base_url, std::string_view model,
                                        std::span<const double> offsets_s,
                                        std::uint32_t max_in_flight,
                                        const OpenLoopRequests* requests) {
  const std::size_t count = corpus.sessions.empty() && !requests ? 0 : offsets_s.size();
  const std::size_t slots = std::min<std::size_t>(std::max<std::uint32_t>(max_in_flight, 1), count);
  auto shared = std::make_shared<RateShared>(client.executor(), corpus, base_url, model,
                                             offsets_s.first(count),
                                             std::max<std::size_t>(slots, 1), requests);
  const double cpu_before = process_cpu_seconds();
  shared->start = Clock::now() + start_lead;
  for (std::size_t s = 0; s < slots; ++s) {
    const std::size_t lane = s % client.lane_count();
    asio::co_spawn(client.lane_executor(lane), slot(client, lane, shared),
                   [shared](std::exception_ptr) { shared->running.arrive(); });
  }
  if (slots != 0) co_await shared->running.async_wait(asio::as_tuple(asio::use_awaitable));

  RateRun run;
  const auto last = Clock::duration(shared->last_answer.load());
  run.wall_seconds = std::max(std::chrono::duration<double>(last).count(), 1e-9);
  run.cpu_seconds = process_cpu_seconds() - cpu_before;
  run.peak_in_flight = shared->peak_in_flight.load();
  run.waited = shared->waited.load();
  {
    std::lock_guard lock(shared->mutex);
    run.samples = std::move(shared->samples);
    run.send_lag_ms = std::move(shared->send_lag_ms);
    run.first_token_s = std::move(shared->first_token_s);
    run.written_s = std::move(shared->written_s);
  }
  run.metrics = reduce::reduce_point(run.samples, static_cast<std::uint32_t>(offsets_s.size()),
                                     run.wall_seconds);
  co_return run;
}

}  // namespace generator
