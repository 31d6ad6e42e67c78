#include "generator/session_runner.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "generator/request.hpp"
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

struct SessionShared {
  SessionShared(const asio::any_io_executor& ex, const corpus::Corpus& c, const job::Sessions& b,
                std::span<const std::string> prompts, std::string_view base_url, std::string_view m,
                std::uint32_t workers)
      : corpus(c),
        block(b),
        system_prompts(prompts),
        target(http::parse_target(std::string(base_url) + "/v1/chat/completions")),
        model(m),
        running(ex, workers) {}

  const corpus::Corpus& corpus;  // all three outlive the point: it waits for every worker
  const job::Sessions& block;
  const std::span<const std::string> system_prompts;
  const std::optional<http::HttpTarget> target;
  const std::string model;
  std::uint64_t first = 0;
  std::atomic<std::uint64_t> next{0};
  std::mutex mutex;  // guards samples, held only to append
  std::vector<RequestSample> samples;
  runtime::Countdown running;
};

std::string_view corpus_text(const corpus::Corpus& corpus, std::uint32_t k) {
  return corpus.texts.empty() ? std::string_view()
                              : std::string_view(corpus.texts[k % corpus.texts.size()]);
}

runtime::Task<void> session_worker(http::HttpClient& client, std::size_t lane,
                                   std::shared_ptr<SessionShared> shared) {
  const corpus::Corpus& corpus = shared->corpus;
  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, runtime::Executor> timer(
      co_await asio::this_coro::executor);
  std::string body;  // reused: grows to the longest conversation's once
  std::string unfinished_line;
  std::vector<std::string> answers;
  std::vector<ChatTurn> earlier;
  for (;;) {
    const std::uint64_t s = shared->next.fetch_add(1, std::memory_order_relaxed);
    if (s >= shared->block.sessions) co_return;
    const workload::SessionPlan plan =
        workload::plan_session(shared->block, corpus, shared->first + s);
    const std::string_view system =
        shared->system_prompts.empty()
            ? std::string_view()
            : std::string_view(shared->system_prompts[plan.system_prompt]);
    // Kept at their place for the whole conversation: the turns point into them.
    answers.resize(std::max(answers.size(), plan.turns.size()));
    earlier.clear();
    for (std::size_t t = 0; t < plan.turns.size(); ++t) {
      const workload::TurnPlan& turn = plan.turns[t];
      const std::string_view user = corpus_text(corpus, turn.text);
      if (shared->target && !client.has_usable_idle(lane, shared->target->origin))
        co_await client.open_idle(lane, shared->target->origin);
      std::string& answer = answers[t];
      answer.clear();
      answer.reserve(std::size_t{turn.max_tokens} * answer_bytes_per_token);
      const Clock::time_point t0 = Clock::now();
      body.clear();
      append_conversation_body(body, shared->model, system, earlier, user, turn.max_tokens);
      RequestSample sample;
      try {
        sample = co_await stream_on_lane(client, lane, shared->target, body, turn.max_tokens, t0,
                                         first_token_deadline(t0, std::nullopt), unfinished_line,
                                         nullptr, &answer);
      } catch (const std::exception& e) {
        sample = set_up_failed(e);
      }
      sample.turn = static_cast<std::uint16_t>(t);
      const bool failed = sample.failure.has_value();
      {
        std::lock_guard lock(shared->mutex);
        shared->samples.push_back(std::move(sample));
      }
      if (failed) break;
      earlier.push_back({user, answer});
      if (turn.think_s > 0 && t + 1 < plan.turns.size()) {
        timer.expires_after(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(turn.think_s)));
        co_await timer.async_wait(runtime::use_task);
      }
    }
  }
}

}  // namespace

asio::awaitable<PointRun> run_session_point(http::HttpClient& client, const corpus::Corpus& corpus,
                                            const job::Sessions& block,
                                            std::span<const std::string> system_prompts,
                                            std::string_view base_url, std::string_view model,
                                            std::uint32_t concurrency, std::uint64_t first) {
  const std::uint32_t workers = std::min(std::max<std::uint32_t>(concurrency, 1), block.sessions);
  std::uint32_t planned = 0;
  for (std::uint32_t s = 0; s < block.sessions; ++s)
    planned +=
        static_cast<std::uint32_t>(workload::plan_session(block, corpus, first + s).turns.size());
  auto shared = std::make_shared<SessionShared>(client.executor(), corpus, block, system_prompts,
                                                base_url, model, workers);
  shared->first = first;
  shared->samples.reserve(planned);
  const Clock::time_point start = Clock::now();
  for (std::uint32_t w = 0; w < workers; ++w) {
    const std::size_t lane = w % client.lane_count();
    asio::co_spawn(client.lane_executor(lane), session_worker(client, lane, shared),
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
  records::PointMetrics metrics = reduce::reduce_point(samples, planned, duration_s);
  co_return PointRun{std::move(metrics), std::move(samples)};
}

}  // namespace generator
