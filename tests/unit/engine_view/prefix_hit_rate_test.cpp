// The engine's own prefix-cache hit rate over a point, from small pages in
// each engine's names, read before, during and after the point; and the
// words its line gives it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine_view/metrics_page.hpp"
#include "engine_view/point_line.hpp"
#include "engine_view/point_view.hpp"

namespace {

using engine_view::HitRateWords;
using engine_view::PageReading;

// Takes the whole path from page text to rate: each page is parsed for model "m", then the
// readings are reduced together. `pages` must not be empty, since front() and back() are used
// below. The check on unusable series makes a typing mistake in a test page show up as such, not
// as a missing rate.
std::optional<double> hit_rate(const std::vector<std::string>& pages) {
  std::vector<PageReading> readings;
  for (const auto& p : pages) {
    PageReading r;
    r.figures = engine_view::read_metrics_page(p, "m");
    EXPECT_EQ(r.figures.unusable_series, 0u) << p;
    readings.push_back(r);
  }
  // The first and last pages stand for the moments before and after the point. They still bound
  // the counters' delta but are kept out of the gauge's mean.
  readings.front().during = readings.back().during = false;
  return engine_view::reduce_pages(readings, 0).prefix_hit_rate;
}

// Gives two lines, queries first and then hits, both labelled for model "m". std::to_string writes
// six decimals, so 10000 appears as 10000.000000.
std::string vllm(const char* queries, const char* hits, double q, double h) {
  return std::string(queries) + "{model_name=\"m\"} " + std::to_string(q) + "\n" + hits +
         "{model_name=\"m\"} " + std::to_string(h) + "\n";
}

TEST(PrefixHitRate, EachEnginesPagesGiveThePointsRate) {
  const char* q_total = "vllm:prefix_cache_queries_total";
  const char* h_total = "vllm:prefix_cache_hits_total";
  struct Case {
    const char* name;
    std::vector<std::string> pages;  // before, during…, after
    // An empty optional means that no rate may be given, which differs from a rate of 0.
    std::optional<double> rate;
  };
  // The first case needs (9500 - 9000) / (12000 - 10000) = 0.25; the lifetime ratio would be about
  // 0.79. Summed ranks give (100 + 100) / (900 + 100) = 0.2, whereas averaging their own ratios
  // would give about 0.56. With both names present, 10 / 100 wins over 90 / 100. The older gauge
  // averages 0.3 and 0.5 to 0.4, ignoring 0.9 and 0.0 at the edges. Equal counters leave a query
  // delta of 0 and so no ratio, and a fall from 500 to 50 voids the rate although the counters
  // rise again afterwards.
  const Case cases[] = {
      {"vllm counters: the point's delta, not the engine's life",
       {vllm(q_total, h_total, 10000, 9000), vllm(q_total, h_total, 11000, 9200),
        vllm(q_total, h_total, 12000, 9500)},
       0.25},
      {"vllm counters without _total",
       {vllm("vllm:prefix_cache_queries", "vllm:prefix_cache_hits", 0, 0),
        vllm("vllm:prefix_cache_queries", "vllm:prefix_cache_hits", 2000, 864)},
       0.432},
      {"vllm 0.9 counters under gpu_ names",
       {vllm("vllm:gpu_prefix_cache_queries_total", "vllm:gpu_prefix_cache_hits_total", 100, 0),
        vllm("vllm:gpu_prefix_cache_queries_total", "vllm:gpu_prefix_cache_hits_total", 500, 200)},
       0.5},
      {"data-parallel ranks are summed before the ratio",
       {"vllm:prefix_cache_queries_total{engine=\"0\"} 0\n"
        "vllm:prefix_cache_queries_total{engine=\"1\"} 0\n"
        "vllm:prefix_cache_hits_total{engine=\"0\"} 0\n"
        "vllm:prefix_cache_hits_total{engine=\"1\"} 0\n",
        "vllm:prefix_cache_queries_total{engine=\"0\"} 900\n"
        "vllm:prefix_cache_queries_total{engine=\"1\"} 100\n"
        "vllm:prefix_cache_hits_total{engine=\"0\"} 100\n"
        "vllm:prefix_cache_hits_total{engine=\"1\"} 100\n"},
       0.2},
      {"both names: the current one wins",
       {vllm(q_total, h_total, 0, 0) +
            vllm("vllm:gpu_prefix_cache_queries_total", "vllm:gpu_prefix_cache_hits_total", 0, 0),
        vllm(q_total, h_total, 100, 10) + vllm("vllm:gpu_prefix_cache_queries_total",
                                               "vllm:gpu_prefix_cache_hits_total", 100, 90)},
       0.1},
      {"older vllm's gauge, while the point ran",
       {"vllm:gpu_prefix_cache_hit_rate{model_name=\"m\"} 0.9\n",
        "vllm:gpu_prefix_cache_hit_rate{model_name=\"m\"} 0.3\n",
        "vllm:gpu_prefix_cache_hit_rate{model_name=\"m\"} 0.5\n",
        "vllm:gpu_prefix_cache_hit_rate{model_name=\"m\"} 0.0\n"},
       0.4},
      {"sglang's gauge",
       {"sglang:cache_hit_rate 0\n", "sglang:cache_hit_rate 0.6\n", "sglang:cache_hit_rate 0\n"},
       0.6},
      {"nothing looked up during the point",
       {vllm(q_total, h_total, 500, 100), vllm(q_total, h_total, 500, 100)},
       std::nullopt},
      {"counters went backwards: the engine restarted",
       {vllm(q_total, h_total, 500, 100), vllm(q_total, h_total, 50, 10),
        vllm(q_total, h_total, 80, 20)},
       std::nullopt},
      {"llama.cpp publishes no cache figure",
       {"llamacpp:prompt_tokens_total 100\nllamacpp:tokens_predicted_total 10\n",
        "llamacpp:prompt_tokens_total 900\nllamacpp:tokens_predicted_total 90\n"},
       std::nullopt},
      {"tgi neither", {"tgi_queue_size 0\n", "tgi_queue_size 3\n"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rate = hit_rate(c.pages);
    // Has to stop the test on a mismatch, because the comparison below dereferences c.rate
    // whenever a rate came back.
    ASSERT_EQ(rate.has_value(), c.rate.has_value());
    if (rate) {
      EXPECT_NEAR(*rate, *c.rate, 1e-9);
    }
  }
}

TEST(PrefixHitRate, TheLineKeepsItsWordsUnlessAskedForTheFinerOnes) {
  engine_view::PointView v;
  v.generated_tokens = 100;
  // Without a hit rate there are no words for it, and the line leaves the part out with no
  // trailing comma, even when the finer form is asked for.
  EXPECT_EQ(engine_view::prefix_cache_words(v, HitRateWords::one_decimal), std::nullopt);
  EXPECT_EQ(engine_view::point_line(2, v, 100, HitRateWords::one_decimal),
            "[bench] point c=2 engine: 100 tokens generated (harness: 100)");
  struct Case {
    double rate;
    const char* whole;
    const char* finer;
  };
  // The rounding edges matter here. 0.99951 is 99.951 %, which becomes 100.0 with one decimal, and
  // 0.0004 is 0.04 %, which becomes 0.0. A rate of exactly 0 is still printed, since it is a
  // measured value and not a missing one.
  const Case cases[] = {
      {0.432, "43 %", "43.2 %"},     {0.0, "0 %", "0.0 %"},    {1.0, "100 %", "100.0 %"},
      {0.99951, "100 %", "100.0 %"}, {0.0004, "0 %", "0.0 %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    v.prefix_hit_rate = c.rate;
    const std::string whole = std::string("prefix cache hit rate ") + c.whole;
    const std::string finer = std::string("prefix cache hit rate ") + c.finer;
    EXPECT_EQ(engine_view::prefix_cache_words(v, HitRateWords::whole_percent), whole);
    EXPECT_EQ(engine_view::prefix_cache_words(v, HitRateWords::one_decimal), finer);
    // The engine's count equals the harness's 100, so no mismatch warning gets between this head
    // and the cache words.
    const std::string head = "[bench] point c=2 engine: 100 tokens generated (harness: 100), ";
    // Called without the last argument: whole percent is the default, so callers that do not ask
    // for the finer form keep their wording.
    EXPECT_EQ(engine_view::point_line(2, v, 100), head + whole);
    EXPECT_EQ(engine_view::point_line(2, v, 100, HitRateWords::one_decimal), head + finer);
  }
}

}  // namespace
