/*
 * Feeds metrics pages as text to read_metrics_page and checks the figures it extracts for the
 * model "m". Two tables cover well-formed and damaged pages; their cases pair a page with an
 * Expect, which expect_figures compares figure by figure, and with the number of series that had
 * to be dropped. The remaining tests use large generated pages to check that reading time grows
 * linearly with size and that an exhausted time budget yields no figures.
 */
#include "engine_view/metrics_page.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/memory_bound.hpp"

namespace {

using engine_view::Figure;
using engine_view::read_metrics_page;
using namespace std::chrono_literals;

// An empty optional demands that the figure is absent, which is not the same as 0. The cases fill
// the fields by position: running, waiting, kv, generated.
struct Expect {
  std::optional<double> running, waiting, kv, generated;
};

void expect_figures(const engine_view::PageFigures& page, const Expect& e) {
  EXPECT_EQ(page[Figure::running], e.running);
  EXPECT_EQ(page[Figure::waiting], e.waiting);
  EXPECT_EQ(page[Figure::kv_usage], e.kv);
  EXPECT_EQ(page[Figure::generated_tokens], e.generated);
}

// Every engine's names for the same load: 3 running, 2 waiting, half the cache.
TEST(MetricsPage, ReadsEachEnginesFamilies) {
  struct Case {
    const char* dialect;
    std::string page;
    Expect expected;
  };
  // Several pages hold a decoy that a wrong reading would let through. With both cache names the
  // older one comes first with 0.9, yet 0.5 must win. Ranks give 1 + 2 = 3 running, but the cache
  // takes max(0.2, 0.5) = 0.5, not the sum 0.7. The other model would turn 3 into 43 and 2 into
  // 11. The escaped quote keeps the following } inside the label value, and the number after the 3
  // is a timestamp. Series without a model label still count.
  const Case cases[] = {
      {"vllm",
       "# HELP vllm:num_requests_running Number of requests.\n"
       "# TYPE vllm:num_requests_running gauge\n"
       "vllm:num_requests_running{model_name=\"m\"} 3.0\n"
       "vllm:num_requests_waiting{model_name=\"m\"} 2.0\n"
       "vllm:kv_cache_usage_perc{model_name=\"m\"} 0.5\n"
       "vllm:generation_tokens_total{model_name=\"m\"} 1200.0\n",
       {3, 2, 0.5, 1200}},
      {"vllm, older cache name",
       "vllm:num_requests_running{model_name=\"m\"} 3\n"
       "vllm:num_requests_waiting{model_name=\"m\"} 2\n"
       "vllm:gpu_cache_usage_perc{model_name=\"m\"} 0.5\n",
       {3, 2, 0.5, std::nullopt}},
      {"vllm, both cache names: the current one wins",
       "vllm:gpu_cache_usage_perc 0.9\nvllm:kv_cache_usage_perc 0.5\n",
       {std::nullopt, std::nullopt, 0.5, std::nullopt}},
      {"sglang",
       "sglang:num_running_reqs{model_name=\"m\"} 3\nsglang:num_queue_reqs{model_name=\"m\"} 2\n"
       "sglang:token_usage{model_name=\"m\"} 0.5\n",
       {3, 2, 0.5, std::nullopt}},
      {"tgi", "tgi_batch_current_size 3\ntgi_queue_size 2\n", {3, 2, std::nullopt, std::nullopt}},
      {"llama.cpp",
       "llamacpp:requests_processing 3\nllamacpp:requests_deferred 2\n"
       "llamacpp:kv_cache_usage_ratio 0.5\nllamacpp:tokens_predicted_total 1200\n",
       {3, 2, 0.5, 1200}},
      {"data-parallel ranks are summed, the cache's fullest rank counts",
       "vllm:num_requests_running{engine=\"0\",model_name=\"m\"} 1\n"
       "vllm:num_requests_running{engine=\"1\",model_name=\"m\"} 2\n"
       "vllm:num_requests_waiting{engine=\"0\"} 2\n"
       "vllm:kv_cache_usage_perc{engine=\"0\"} 0.2\nvllm:kv_cache_usage_perc{engine=\"1\"} 0.5\n",
       {3, 2, 0.5, std::nullopt}},
      {"another model's series are left out",
       "vllm:num_requests_running{model_name=\"m\"} 3\n"
       "vllm:num_requests_running{model_name=\"other\"} 40\n"
       "tgi_queue_size{model=\"other\"} 9\ntgi_queue_size{model=\"m\"} 2\n",
       {3, 2, std::nullopt, std::nullopt}},
      {"CRLF, timestamps and escaped label values",
       "vllm:num_requests_running{model_name=\"m\",x=\"a\\\"}b\"} 3 1700000000000\r\n"
       "vllm:num_requests_waiting{model_name=\"m\",} 2\r\n",
       {3, 2, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    auto page = read_metrics_page(c.page, "m");
    expect_figures(page, c.expected);
    // Series of another model and of unknown families are skipped without being counted as
    // unusable.
    EXPECT_EQ(page.unusable_series, 0u);
  }
}

TEST(MetricsPage, BadPagesGiveNothingOrLeaveTheBadSeriesOut) {
  struct Case {
    const char* name;
    std::string page;
    Expect expected;
    std::uint32_t unusable;
  };
  // The last number counts dropped series of known families, so HTML and foreign families give 0.
  // A bad series costs only itself: with "abc" for running, waiting is still 2. For the duplicate,
  // running must stay 3, neither 30 nor 33, and the repeat counts as one unusable series. The
  // unclosed label set, the bare name and the empty label set with no value make 3.
  const Case cases[] = {
      {"HTML", "<!doctype html><html><body>Not Found</body></html>\n", {}, 0},
      {"empty", "", {}, 0},
      {"only other families", "process_cpu_seconds_total 12.5\nvllm:other 1\n", {}, 0},
      {"garbage value",
       "vllm:num_requests_running abc\nvllm:num_requests_waiting 2\n",
       {std::nullopt, 2, std::nullopt, std::nullopt},
       1},
      {"NaN and infinity",
       "vllm:num_requests_running NaN\nvllm:num_requests_waiting +Inf\n"
       "vllm:kv_cache_usage_perc inf\n",
       {},
       3},
      {"negative gauge, fraction above one",
       "vllm:num_requests_running -3\nvllm:kv_cache_usage_perc 1.7\n",
       {},
       2},
      {"duplicate series: the first stands",
       "vllm:num_requests_running{model_name=\"m\"} 3\n"
       "vllm:num_requests_running{model_name=\"m\"} 30\n",
       {3, std::nullopt, std::nullopt, std::nullopt},
       1},
      {"unclosed label set, missing value",
       "vllm:num_requests_running{model_name=\"m\" 3\nvllm:num_requests_waiting\n"
       "vllm:num_requests_waiting{} \n",
       {},
       3},
      {"a known name as a prefix of another family is another family",
       "vllm:num_requests_running_max 3\n",
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = read_metrics_page(c.page, "m");
    expect_figures(page, c.expected);
    EXPECT_EQ(page.unusable_series, c.unusable);
  }
}

TEST(MetricsPage, AHugePageIsReadInOnePass) {
  std::string page;
  // The wanted series comes last, so the reader has to get through 200,000 unrelated lines before
  // it finds the 5.
  for (int i = 0; i < 200000; ++i) page += "other_family{i=\"" + std::to_string(i) + "\"} 1\n";
  page += "vllm:num_requests_running 5\n";
  EXPECT_EQ(read_metrics_page(page, "m")[Figure::running], 5.0);
}

// An engine with many ranks, adapters or buckets: 100,000 series of one known
// family (6.4 MB, under the page's bound), each told apart from the others,
// and at the end one that repeats the first.
std::string many_series_page() {
  std::string page;
  for (int i = 0; i < 100000; ++i)
    page += "vllm:num_requests_running{model_name=\"m\",rank=\"" + std::to_string(i) + "\"} 1\n";
  // Same labels as the first series, so it must be dropped. Were it added, the sum would be 100001
  // instead of 100000.
  page += "vllm:num_requests_running{model_name=\"m\",rank=\"0\"} 1\n";
  return page;
}

TEST(MetricsPage, ManySeriesOfAKnownFamilyAreReadInLinearTime) {
  const std::string page = many_series_page();
  const auto start = std::chrono::steady_clock::now();
  const auto figures = read_metrics_page(page, "m");
  const auto took = std::chrono::steady_clock::now() - start;
  // The two checks belong together: 100,000 distinct series of value 1 are summed, and the one
  // repeat is reported as unusable.
  EXPECT_EQ(figures[Figure::running], 100000.0);
  EXPECT_EQ(figures.unusable_series, 1u);
  EXPECT_FALSE(figures.out_of_time);
  // Linear reading takes well under 100 ms here; a search of the series
  // already seen, quadratic, takes seconds. Sanitizers slow every step.
  const auto bound = test_support::sanitized_build ? 10s : 1s;
  EXPECT_LT(took, bound) << std::chrono::duration<double, std::milli>(took).count() << " ms";
}

// With a budget of 0 ms the reader must give up and return no figures at all. A partial sum would
// look like a real but lower load, so any() has to be false along with out_of_time being set.
TEST(MetricsPage, APageNotReadWithinTheBudgetGivesNothing) {
  const auto figures = read_metrics_page(many_series_page(), "m", std::chrono::milliseconds(0));
  EXPECT_TRUE(figures.out_of_time);
  EXPECT_FALSE(figures.any());
}

}  // namespace
