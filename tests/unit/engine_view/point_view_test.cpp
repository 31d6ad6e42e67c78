/*
 * Builds page readings by hand and checks how reduce_pages condenses them into one PointView and
 * how point_line words the result. Gauges are reduced over the readings marked `during`, while
 * counters become the difference across the readings, edges included. The tests also cover
 * counters that run backwards, too few readings, the check of the engine's token count against the
 * harness's own, and the two sources of the prefix hit rate.
 */
#include "engine_view/point_view.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine_view/point_line.hpp"

namespace {

using engine_view::Figure;
using engine_view::PageFigures;
using engine_view::PageReading;

// The arguments follow the order of the assignments below. Preemptions default to 0, a counter
// that is present and stands still, not an absent one.
PageReading page(std::optional<double> running, std::optional<double> waiting,
                 std::optional<double> kv, std::optional<double> generated,
                 std::optional<double> preemptions = 0) {
  PageReading r;
  auto& p = r.figures;
  p.values[engine_view::index(Figure::running)] = running;
  p.values[engine_view::index(Figure::waiting)] = waiting;
  p.values[engine_view::index(Figure::kv_usage)] = kv;
  p.values[engine_view::index(Figure::generated_tokens)] = generated;
  p.values[engine_view::index(Figure::preemptions)] = preemptions;
  return r;
}

TEST(PointView, GaugesGiveMaxAndMeanCountersTheirDelta) {
  // By hand: running averages (24 + 23) / 2 = 23.5 and waiting (8 + 0) / 2 = 4.0. Tokens are 21480
  // - 1000 = 20480 and preemptions 5 - 2 = 3, both from the edge readings.
  std::vector<PageReading> pages{page(0, 0, 0.0, 1000, 2), page(24, 8, 0.97, 5000, 4),
                                 page(23, 0, 0.5, 21480, 5), page(0, 0, 0.0, 21480, 5)};
  pages.front().during = pages.back().during = false;
  auto v = engine_view::reduce_pages(pages, 1);
  ASSERT_TRUE(v.running && v.waiting && v.kv_peak && v.generated_tokens && v.preemptions);
  EXPECT_EQ(v.running->max, 24);
  EXPECT_EQ(v.running->mean, 23.5);  // the idle edges left out
  EXPECT_EQ(v.waiting->max, 8);
  EXPECT_EQ(*v.kv_peak, 0.97);
  EXPECT_EQ(*v.generated_tokens, 20480);
  EXPECT_EQ(*v.preemptions, 3);
  EXPECT_FALSE(v.counter_reset);
  EXPECT_EQ(engine_view::point_line(32, v, 20480),
            "[bench] point c=32 engine: running ≤ 24 (mean 23.5), waiting ≤ 8 (mean 4.0), KV "
            "cache peak 97 %, 3 preemptions, 20480 tokens generated (harness: 20480), 1 read "
            "skipped");
}

// The counter falls from 9000 to 20 and then climbs to 400. The later rise must not be taken as a
// delta, and without a delta count_mismatch has nothing to compare.
TEST(PointView, ACounterGoingBackwardsVoidsItsDelta) {
  const std::vector<PageReading> pages{page(1, 0, 0.1, 9000), page(1, 0, 0.1, 20),
                                       page(1, 0, 0.1, 400)};
  auto v = engine_view::reduce_pages(pages, 0);
  EXPECT_FALSE(v.generated_tokens);
  EXPECT_TRUE(v.counter_reset);
  EXPECT_EQ(v.preemptions, 0.0);  // a counter that stood still is fine
  EXPECT_FALSE(engine_view::count_mismatch(v, 0));
}

TEST(PointView, OneReadingGivesNoDeltaAndNoReadingsNoFigures) {
  const std::vector<PageReading> one{page(2, 0, 0.1, 500)};
  EXPECT_FALSE(engine_view::reduce_pages(one, 0).generated_tokens);
  auto none = engine_view::reduce_pages({}, 3);
  EXPECT_FALSE(none.any());
  EXPECT_EQ(engine_view::point_line(4, none, 100),
            "[bench] point c=4 engine: no figures, 3 reads skipped");
}

TEST(PointView, CountCheckNeedsTwoPercentAndMoreThanAFewTokens) {
  struct Case {
    double engine;
    std::uint64_t harness;
    bool fires;
  };
  // The gap must exceed both limits. 20880 is 400 over, 1.95 %, and passes; 20900 is 420 over,
  // 2.05 %, and fires. With a harness count of 0 there is no percentage to form, so the size of
  // the gap decides: 400 fires, 10 does not.
  const Case cases[] = {
      {20480, 20480, false}, {20880, 20480, false},  // 1.95 %
      {20900, 20480, true},  {19000, 20480, true},   // either way
      {110, 100, false},                             // 10 % but only 10 tokens
      {400, 0, true},        {10, 0, false},
  };
  for (const auto& c : cases) {
    engine_view::PointView v;
    v.generated_tokens = c.engine;
    SCOPED_TRACE(c.engine);
    EXPECT_EQ(engine_view::count_mismatch(v, c.harness).has_value(), c.fires);
  }
  engine_view::PointView v;
  // (22528 - 20480) / 20480 is exactly 10.0 %, so the warning is appended to the line.
  v.generated_tokens = 22528;
  EXPECT_EQ(engine_view::point_line(8, v, 20480),
            "[bench] point c=8 engine: 22528 tokens generated (harness: 20480); the engine's "
            "count differs by +10.0 %: another client may be using the engine, or tokens were "
            "lost");
}

TEST(PointView, PrefixHitRateFromCountersElseTheEnginesGauge) {
  PageReading ra, rb;
  auto& a = ra.figures;
  auto& b = rb.figures;
  a.values[engine_view::index(Figure::prefix_queries)] = 1000;
  a.values[engine_view::index(Figure::prefix_hits)] = 100;
  b.values[engine_view::index(Figure::prefix_queries)] = 2000;
  b.values[engine_view::index(Figure::prefix_hits)] = 500;
  const std::vector<PageReading> counted{ra, rb};
  // (500 - 100) / (2000 - 1000) = 0.4; the last page's own ratio would give 0.25.
  EXPECT_EQ(engine_view::reduce_pages(counted, 0).prefix_hit_rate, 0.4);

  PageReading g1, g2;
  g1.figures.values[engine_view::index(Figure::cache_hit_rate)] = 0.2;
  g2.figures.values[engine_view::index(Figure::cache_hit_rate)] = 0.4;
  const std::vector<PageReading> gauged{g1, g2};
  // Neither reading is marked as an edge here, so both count: (0.2 + 0.4) / 2 = 0.3, with a
  // tolerance for rounding.
  EXPECT_NEAR(*engine_view::reduce_pages(gauged, 0).prefix_hit_rate, 0.3, 1e-12);
}

}  // namespace
