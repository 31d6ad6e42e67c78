#include "phases/engine_watch.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <expected>

#include "engine_view/metrics_page.hpp"
#include "http/get.hpp"
#include "ladder/summary.hpp"
#include "protocol/diagnostic_line.hpp"
#include "protocol/figures_file.hpp"
#include "reduce/figures_json.hpp"
#include "suite/v2/suite.hpp"

namespace phases {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds read_interval{500};
// A page later than this is skipped: its figures describe a moment long gone.
constexpr std::chrono::milliseconds read_time_limit{1000};
// The page is bounded as the capacity phase's read of it is.
constexpr std::size_t page_limit = http::default_get_body_limit;
// Reading a page of the largest size takes well under a tenth of this; one
// that takes longer keeps a core from the engine and the workers, and is
// given up.
constexpr std::chrono::milliseconds parse_budget{250};
// Reads failing from the start this many times mean the engine publishes no
// usable page; the run stops asking.
constexpr std::uint32_t first_failures_allowed = 2;

std::uint64_t harness_tokens(const generator::PointRun& run) {
  std::uint64_t tokens = 0;
  for (const auto& s : run.samples) tokens += s.output_tokens;
  return tokens;
}

// The page's figures, or why there are none. Runs on the reader's own
// lane, so that the page's bytes are received, read and freed there and
// never on a loop that carries a worker.
asio::awaitable<std::expected<engine_view::PageFigures, std::string>> fetch_and_read(
    http::HttpClient& client, std::string url, std::string_view model,
    std::unique_ptr<http::Connection>& connection) {
  auto answer = co_await http::get(client, std::move(url), read_time_limit, page_limit, connection);
  if (!answer) co_return std::unexpected(answer.error().message());
  if (answer->status != 200) co_return std::unexpected("HTTP " + std::to_string(answer->status));
  auto page = engine_view::read_metrics_page(answer->body, model, parse_budget);
  if (page.out_of_time)
    co_return std::unexpected("reading the page took longer than " +
                              std::to_string(parse_budget.count()) + " ms");
  co_return page;
}

}  // namespace

EngineWatch::~EngineWatch() {
  // A connection is closed on the loop it was made on: its loop's thread may
  // be serving it at this moment.
  if (connection_)
    asio::post(connection_lane_,
               [kept = std::shared_ptr<http::Connection>(std::move(connection_))] {});
}

asio::awaitable<void> EngineWatch::read_page(http::HttpClient& client, std::string_view base_url,
                                             std::string_view model, bool during) {
  connection_lane_ = client.lane_executor(0);
  auto answer = co_await asio::co_spawn(
      connection_lane_,
      fetch_and_read(client, std::string(base_url) + "/metrics", model, connection_),
      asio::use_awaitable);
  std::string failure;
  if (!answer) {
    failure = std::move(answer.error());
  } else {
    unusable_series_ += answer->unusable_series;
    if (answer->any()) {
      ever_read_ = true;
      pages_.push_back({*answer, during});
      co_return;
    }
    failure = "the page holds none of the known families";
  }
  ++skipped_;
  if (ever_read_ || ++failed_at_start_ < first_failures_allowed) co_return;
  stopped_ = true;
  if (protocol::figures_wanted())
    protocol::write_figure(reduce::caveat_figure(reduce::Caveat::engine_page_unread, std::nullopt));
  protocol::write_diagnostic(
      engine_view::scraping_stopped_line("the first " + std::to_string(first_failures_allowed) +
                                         " reads of /metrics failed (last: " + failure + ")"));
}

asio::awaitable<generator::PointRun> EngineWatch::around(
    http::HttpClient& client, std::string_view base_url, std::string_view model,
    asio::awaitable<generator::PointRun> point) {
  using namespace asio::experimental::awaitable_operators;
  pages_.clear();
  skipped_ = 0;
  view_.reset();
  if (stopped_) co_return co_await std::move(point);
  co_await read_page(client, base_url, model, false);

  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool done = false;
  auto measure = [&]() -> asio::awaitable<generator::PointRun> {
    auto run = co_await std::move(point);
    done = true;
    timer.cancel();
    co_return run;
  };
  auto read_beside = [&]() -> asio::awaitable<void> {
    auto next = Clock::now() + read_interval;
    while (!done && !stopped_) {
      timer.expires_at(next);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (done) break;
      co_await read_page(client, base_url, model, true);
      // Ticks missed while a slow read was waited for are skipped, not made up.
      next = std::max(next + read_interval, Clock::now());
    }
  };
  auto run = co_await (measure() && read_beside());
  if (!stopped_) co_await read_page(client, base_url, model, false);
  if (!stopped_) view_ = engine_view::reduce_pages(pages_, skipped_);
  co_return run;
}

void EngineWatch::note_point(std::uint32_t concurrency, const generator::PointRun& run) {
  pending_line_.reset();
  if (!view_) return;
  const auto tokens = harness_tokens(run);
  ++points_viewed_;
  if (protocol::figures_wanted())
    protocol::write_figure(reduce::engine_point_figure(concurrency, *view_, tokens));
  if (auto diff = engine_view::count_mismatch(*view_, tokens)) {
    count_findings_.push_back({concurrency, *diff});
    if (protocol::figures_wanted()) {
      auto caveat = reduce::caveat_figure(reduce::Caveat::token_count_mismatch, concurrency);
      caveat["difference"] = *diff;
      protocol::write_figure(caveat);
    }
  }
  pending_line_ = engine_view::point_line(concurrency, *view_, tokens, hit_rate_words_);
  const auto& m = run.metrics;
  if (m.completed == 0) {
    tell_point();
    return;
  }
  facts_.push_back({concurrency, view_, m.output_throughput, m.p99_ttft_ms, m.p99_tpot_ms,
                    m.completed, m.num_prompts});
}

void EngineWatch::tell_point() {
  if (pending_line_) protocol::write_diagnostic(*pending_line_);
  pending_line_.reset();
}

void EngineWatch::tell_run(std::span<const records::LadderPoint> points,
                           const records::RunMeasures& measures) {
  if (!count_findings_.empty())
    protocol::write_diagnostic(engine_view::count_summary_line(count_findings_, points_viewed_));
  if (unusable_series_ > 0)
    protocol::write_diagnostic(engine_view::unusable_series_line(unusable_series_));
  const auto summary = ladder::summarize_ladder(points, measures, std::nullopt);
  engine_view::RunFacts run;
  run.points = facts_;
  // Points the engine's view missed still say where throughput and latency went.
  for (const auto& p : points) {
    if (std::ranges::any_of(run.points,
                            [&](const auto& f) { return f.concurrency == p.concurrency; }))
      continue;
    const auto& m = p.metrics;
    run.points.push_back({p.concurrency, std::nullopt, m.output_throughput, m.p99_ttft_ms,
                          m.p99_tpot_ms, m.completed, m.num_prompts});
  }
  run.goodput_rps = summary.goodput_rps;
  run.c_slo_max = summary.c_slo_max;
  run.ttft_limit_ms = suite::v2::slo.ttft_ms;
  run.tpot_limit_ms = suite::v2::slo.tpot_ms;
  for (const auto& line : engine_view::why_lines(run)) protocol::write_diagnostic(line);
}

}  // namespace phases
