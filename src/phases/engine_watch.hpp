#pragma once
// The engine's own view of every measured point: its /metrics page read
// beside the point on a connection of its own, reduced to the point's
// figures, told in one line after the point's record and, at the end of the
// run, as the count check's finding and the reasons behind the run's figures.
// The page is fetched and read on the first lane of the client it is given:
// a client whose lane no worker uses keeps a large page from delaying them.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine_view/point_line.hpp"
#include "engine_view/why.hpp"
#include "generator/point_runner.hpp"
#include "http/client.hpp"
#include "http/connection.hpp"
#include "records/ladder_records.hpp"

namespace phases {

class EngineWatch {
 public:
  EngineWatch() = default;
  EngineWatch(const EngineWatch&) = delete;
  EngineWatch& operator=(const EngineWatch&) = delete;
  ~EngineWatch();

  // Runs `point` while reading the engine's page every half second: once
  // before the point starts and once after it ends, so counters cover it.
  // The point's own timing is untouched: reads run beside it, one at a
  // time, each fetched and read on the first lane of `client`.
  boost::asio::awaitable<generator::PointRun> around(
      http::HttpClient& client, std::string_view base_url, std::string_view model,
      boost::asio::awaitable<generator::PointRun> point);

  // The point's line, written now when no record will follow (a point that
  // completed nothing), else kept for tell_point().
  void note_point(std::uint32_t concurrency, const generator::PointRun& run);
  // A workload that reuses its prefix is judged by its hit rate: the point
  // line then gives it to a tenth of a percent.
  void tell_hit_rate_finely() { hit_rate_words_ = engine_view::HitRateWords::one_decimal; }
  // After the point's record.
  void tell_point();
  // The engine's prompt token count over the last point, where its page has one.
  std::optional<double> point_prompt_tokens() const {
    return view_ ? view_->prompt_tokens : std::nullopt;
  }
  // After the run's result.
  void tell_run(std::span<const records::LadderPoint> points, const records::RunMeasures& measures);

 private:
  boost::asio::awaitable<void> read_page(http::HttpClient& client, std::string_view base_url,
                                         std::string_view model, bool during);

  bool stopped_ = false;
  bool ever_read_ = false;
  std::uint32_t failed_at_start_ = 0;
  std::uint64_t unusable_series_ = 0;
  std::unique_ptr<http::Connection> connection_;  // used on connection_lane_ only
  boost::asio::any_io_executor connection_lane_;

  // The point being measured.
  std::vector<engine_view::PageReading> pages_;
  std::uint32_t skipped_ = 0;
  std::optional<engine_view::PointView> view_;
  std::optional<std::string> pending_line_;

  std::vector<engine_view::PointFacts> facts_;
  std::vector<engine_view::CountFinding> count_findings_;
  std::size_t points_viewed_ = 0;
  engine_view::HitRateWords hit_rate_words_ = engine_view::HitRateWords::whole_percent;
};

}  // namespace phases
