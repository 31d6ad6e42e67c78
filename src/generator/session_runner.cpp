/*
 * Runs multi-turn conversations through a fixed set of worker coroutines spread over the client's
 * lanes. Each worker takes the next conversation number from a shared counter, plans it, sends its
 * turns in order and appends every outcome to shared lists. The two entry points differ in the
 * schedule: an empty `due` list means a closed loop, a filled one gives each conversation a start
 * instant. That list, the start time and the sender must be set before the workers start, and the
 * results are collected after the last worker has arrived at the countdown.
 */
#include "generator/session_runner.hpp"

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
#include <optional>
#include <vector>

#include "generator/process_cpu.hpp"
#include "generator/request.hpp"
#include "generator/scheduled_write.hpp"
#include "generator/stream_completion.hpp"
#include "http/target.hpp"
#include "reduce/reduce_point.hpp"
#include "runtime/countdown.hpp"
#include "runtime/executor.hpp"
#include "workload/sessions.hpp"

namespace generator {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// A token is rarely longer than this many bytes of text; an answer's buffer
// is reserved for its tokens, so its appends do not allocate while it streams.
constexpr std::size_t answer_bytes_per_token = 8;
// Under a schedule, the first conversations start this long after the
// workers, so that they start like every later one.
constexpr std::chrono::milliseconds start_lead{200};

// Held through a shared_ptr by the runner, the workers and their completion handlers, so it lives
// until the last of them lets go.
struct SessionShared {
  SessionShared(const asio::any_io_executor& ex, const Conversations& c, std::uint64_t n,
                std::uint32_t workers)
      : conversations(c),
        target(http::parse_target(std::string(c.base_url) + "/v1/chat/completions")),
        count(n),
        running(ex, workers) {}

  const Conversations conversations;
  // Parsed once for the point. When the URL is invalid this stays empty, the connection steps are
  // skipped, and stream_on_lane turns each attempt into a failed sample.
  const std::optional<http::HttpTarget> target;
  const std::uint64_t count;         // conversations in the point
  std::vector<Clock::duration> due;  // conversation i's start, from `start`; empty: closed loop
  Clock::time_point start;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint32_t> in_progress{0};
  std::atomic<std::uint32_t> peak_in_progress{0};
  std::atomic<std::uint32_t> waited{0};
  std::atomic<Clock::rep> last_answer{0};  // since `start`
  std::mutex mutex;                        // guards the lists, held only to append
  std::vector<RequestSample> samples;
  std::vector<double> send_lag_ms;
  std::vector<double> first_token_s;
  runtime::Countdown running;
  std::optional<OpenLoopSender> sender;  // under a schedule; last: its thread ends first
};

// The index wraps around: with 3 texts, k = 7 picks text 1. An empty corpus gives empty text
// instead of a division by zero.
std::string_view corpus_text(const corpus::Corpus& corpus, std::uint32_t k) {
  return corpus.texts.empty() ? std::string_view()
                              : std::string_view(corpus.texts[k % corpus.texts.size()]);
}

// A failed exchange reloads `seen`, so the loop ends either when this value is stored or when
// another thread has stored one at least as large.
void keep_max(std::atomic<std::uint32_t>& max, std::uint32_t value) {
  std::uint32_t seen = max.load(std::memory_order_relaxed);
  while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

runtime::Task<void> session_worker(http::HttpClient& client, std::size_t lane,
                                   std::shared_ptr<SessionShared> shared) {
  const Conversations& conv = shared->conversations;
  const bool scheduled = !shared->due.empty();
  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, runtime::Executor> timer(
      co_await asio::this_coro::executor);
  std::string body;  // reused: grows to the longest conversation's once
  std::string unfinished_line;
  // answers[t] holds the reply to turn t, and `earlier` keeps views into these strings. The vector
  // may therefore be resized only between conversations; it never shrinks, so the buffers are
  // reused.
  std::vector<std::string> answers;
  std::vector<ChatTurn> earlier;
  // Under a schedule, a conversation's turns go out on a connection of its
  // own, its first turn written by the sender at its instant.
  std::unique_ptr<http::Connection> own;
  SentSignal sent(co_await asio::this_coro::executor);
  SendTicket ticket{.lane = client.lane_executor(lane), .signal = &sent};
  // The earliest possible time, so a worker's first conversation never counts as having waited for
  // it.
  Clock::time_point free_since = Clock::time_point::min();
  for (;;) {
    // Each number is handed out once. Relaxed order is enough, since the counter publishes no
    // other data.
    const std::uint64_t s = shared->next.fetch_add(1, std::memory_order_relaxed);
    if (s >= shared->count) co_return;
    const workload::SessionPlan plan =
        workload::plan_session(conv.block, conv.corpus, conv.first + s);
    const std::string_view system = conv.system_prompts.empty()
                                        ? std::string_view()
                                        : std::string_view(conv.system_prompts[plan.system_prompt]);
    std::optional<Clock::time_point> due;
    if (scheduled) {
      due = shared->start + shared->due[s];
      // The worker was still busy at the instant this conversation should have started.
      if (free_since > *due) shared->waited.fetch_add(1, std::memory_order_relaxed);
    }
    // Kept at their place for the whole conversation: the turns point into them.
    answers.resize(std::max(answers.size(), plan.turns.size()));
    earlier.clear();
    for (std::size_t t = 0; t < plan.turns.size(); ++t) {
      const workload::TurnPlan& turn = plan.turns[t];
      const std::string_view user = corpus_text(conv.corpus, turn.text);
      const bool first_scheduled = due && t == 0;
      // For a conversation due at 5 s the worker wakes at 4.9 s and uses the rest to connect and
      // build the body. One that is already late skips the wait.
      if (first_scheduled && Clock::now() < *due - prepare_lead) {
        timer.expires_at(*due - prepare_lead);
        co_await timer.async_wait(runtime::use_task);
      }
      // The connection is made ready before `now` is read below, so on later turns and in the
      // closed loop its set-up is not part of the measured latency.
      if (scheduled && shared->target)
        co_await ready_own(client, lane, *shared->target, own);
      else if (shared->target && !client.has_usable_idle(lane, shared->target->origin))
        co_await client.open_idle(lane, shared->target->origin);
      std::string& answer = answers[t];
      answer.clear();
      // For 256 tokens this reserves 2048 bytes.
      answer.reserve(std::size_t{turn.max_tokens} * answer_bytes_per_token);
      body.clear();
      append_conversation_body(body, conv.model, system, earlier, user, turn.max_tokens);
      ScheduledSend sending{&own};
      if (first_scheduled && shared->target)
        co_await write_on_schedule(*shared->target, body, *due, *shared->sender, ticket, sent,
                                   sending);
      // Read after the scheduled write has returned, so for a first turn under a schedule it lies
      // at or after the due instant.
      const Clock::time_point now = Clock::now();
      // A conversation counts as in progress from its first turn until its last turn ends, think
      // times included.
      if (t == 0) keep_max(shared->peak_in_progress, shared->in_progress.fetch_add(1) + 1);
      // A conversation's first turn counts from its instant; later turns
      // from when the conversation sends them.
      const Clock::time_point t0 = first_scheduled ? *due : now;
      RequestSample sample;
      try {
        // The latency counts from t0 but the deadline from `now`, so a conversation that starts
        // late still gets its full wait for the first token.
        sample = co_await stream_on_lane(client, lane, shared->target, body, turn.max_tokens, t0,
                                         first_token_deadline(now, std::nullopt), unfinished_line,
                                         scheduled ? &sending : nullptr, &answer);
      } catch (const std::exception& e) {
        // An exception becomes a failed sample, so it ends this conversation and not the worker.
        sample = set_up_failed(e);
      }
      sample.turn = static_cast<std::uint16_t>(t);
      // Read here because the sample is moved into the shared list below.
      const bool failed = sample.failure.has_value();
      {
        std::lock_guard lock(shared->mutex);
        // A default `written` means that nothing was written. The lag counts from the later of the
        // due instant and the moment the worker became free: due at 10 s, free at 10.3 s and
        // written at 10.302 s gives 2 ms, while the wait for the worker shows in `waited`.
        if (first_scheduled && sending.written != Clock::time_point{})
          shared->send_lag_ms.push_back(std::chrono::duration<double, std::milli>(
                                            sending.written - std::max(*due, free_since))
                                            .count());
        if (first_scheduled) {
          // The time of the first token on the point's own clock: a start at 12.5 s and a first
          // token after 300 ms give 12.8.
          if (sample.ttft_ms)
            shared->first_token_s.push_back(std::chrono::duration<double>(shared->due[s]).count() +
                                            *sample.ttft_ms / 1000);
        }
        shared->samples.push_back(std::move(sample));
      }
      if (failed) break;
      // Stores views only: the user text stays in the corpus and the answer in `answers`, both
      // unchanged until this conversation is over.
      earlier.push_back({user, answer});
      // No think time follows the last turn, which frees the worker at once.
      if (turn.think_s > 0 && t + 1 < plan.turns.size()) {
        timer.expires_after(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(turn.think_s)));
        co_await timer.async_wait(runtime::use_task);
      }
    }
    shared->in_progress.fetch_sub(1);
    free_since = Clock::now();
    // Keeps the latest end of any conversation, measured from `start`. The value begins at zero
    // and only grows.
    const Clock::rep since = (free_since - shared->start).count();
    Clock::rep seen = shared->last_answer.load(std::memory_order_relaxed);
    while (since > seen && !shared->last_answer.compare_exchange_weak(seen, since)) {
    }
  }
}

// Counts the turns that would be sent if none failed. The runners use it to reserve the sample
// list and as the planned count of the metrics, so turns lost after a failure still show there.
std::uint32_t planned_turns(const Conversations& c, std::uint64_t count) {
  std::uint32_t planned = 0;
  for (std::uint64_t s = 0; s < count; ++s)
    planned += static_cast<std::uint32_t>(
        workload::plan_session(c.block, c.corpus, c.first + s).turns.size());
  return planned;
}

// Starts the workers and waits for the last one.
asio::awaitable<void> run_workers(http::HttpClient& client, std::shared_ptr<SessionShared> shared,
                                  std::uint32_t workers) {
  for (std::uint32_t w = 0; w < workers; ++w) {
    // Workers go round the lanes: 10 workers on 4 lanes put three on lanes 0 and 1 and two on
    // lanes 2 and 3.
    const std::size_t lane = w % client.lane_count();
    // The handler runs however the worker ends, so an exception cannot leave the countdown
    // waiting.
    asio::co_spawn(client.lane_executor(lane), session_worker(client, lane, shared),
                   [shared](std::exception_ptr) { shared->running.arrive(); });
  }
  // Without workers nobody would arrive, so there is nothing to wait for.
  if (workers != 0) co_await shared->running.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<PointRun> run_session_point(http::HttpClient& client,
                                            const Conversations& conversations,
                                            std::uint32_t concurrency) {
  const std::uint64_t count = conversations.block.sessions;
  // A concurrency of 0 becomes one worker, and 64 for 10 conversations becomes 10, since more
  // would find nothing to do. No conversations means no workers.
  const auto workers =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(concurrency, 1u), count));
  const std::uint32_t planned = planned_turns(conversations, count);
  auto shared = std::make_shared<SessionShared>(client.executor(), conversations, count, workers);
  shared->samples.reserve(planned);
  const Clock::time_point start = Clock::now();
  shared->start = start;
  co_await run_workers(client, shared, workers);
  // The floor keeps the duration positive, as the rates divide by it.
  const double duration_s =
      std::max(std::chrono::duration<double>(Clock::now() - start).count(), 1e-9);
  std::vector<RequestSample> samples;
  {
    std::lock_guard lock(shared->mutex);
    samples = std::move(shared->samples);
  }
  // The metrics read the samples before these are moved into the result.
  records::PointMetrics metrics = reduce::reduce_point(samples, planned, duration_s);
  co_return PointRun{std::move(metrics), std::move(samples)};
}

asio::awaitable<RateRun> run_session_rate_point(http::HttpClient& client,
                                                const Conversations& conversations,
                                                std::span<const double> offsets_s,
                                                std::uint32_t max_in_flight) {
  // The schedule's length sets the number of conversations here, not the block's own count.
  const std::uint64_t count = offsets_s.size();
  const auto workers =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(max_in_flight, 1u), count));
  const std::uint32_t planned = planned_turns(conversations, count);
  auto shared = std::make_shared<SessionShared>(client.executor(), conversations, count, workers);
  shared->samples.reserve(planned);
  for (double s : offsets_s)
    shared->due.push_back(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)));
  // Created before the workers start, because they use it without a check; at least 1 is passed
  // even when there are no workers.
  shared->sender.emplace(std::max(workers, 1u));
  const double cpu_before = process_cpu_seconds();
  // Lies in the future, so even a conversation at offset 0 has the full prepare_lead of 100 ms
  // before its instant.
  shared->start = Clock::now() + start_lead;
  co_await run_workers(client, shared, workers);

  RateRun run;
  // The wall time runs from `start` to the end of the last conversation, so the lead before
  // `start` is left out. The CPU time below does include it.
  const auto last = Clock::duration(shared->last_answer.load());
  run.wall_seconds = std::max(std::chrono::duration<double>(last).count(), 1e-9);
  run.cpu_seconds = process_cpu_seconds() - cpu_before;
  run.peak_in_flight = shared->peak_in_progress.load();
  run.waited = shared->waited.load();
  {
    std::lock_guard lock(shared->mutex);
    run.samples = std::move(shared->samples);
    run.send_lag_ms = std::move(shared->send_lag_ms);
    run.first_token_s = std::move(shared->first_token_s);
  }
  // One entry per conversation, all NaN, as the write instants are not kept by this runner.
  run.written_s.assign(count, std::numeric_limits<double>::quiet_NaN());
  run.metrics = reduce::reduce_point(run.samples, planned, run.wall_seconds);
  co_return run;
}

}  // namespace generator
