/*
 * Exercises sweep::headline_stop and sweep::headline_flaw as a pair. The first turns a run's
 * figure lines and standard error into an optional stop; the second takes that stop with the run's
 * metrics and returns nothing or a sentence that faults the headline. The table test passes no
 * figures, so a stop there can come only from standard error. The other test settles which of the
 * two sources counts, then hands a ready-made stop straight to headline_flaw.
 */
#include "sweep/plan/headline_flaw.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace bj = boost::json;

// Lost requests are num_prompts less completed, so {4, 530, 318, 1115.0} stands for 212 lost of
// 530.
struct Point {
  int concurrency;
  int num_prompts;
  std::optional<int> completed;  // absent: not recorded
  double output_throughput;
};

// A result record's metrics holding the points under "ladder", as the
// harness keeps them.
bj::object metrics(const char* objective, const std::vector<Point>& points) {
  bj::array ladder;
  for (const auto& p : points) {
    bj::object result{{"num_prompts", p.num_prompts}, {"output_throughput", p.output_throughput}};
    // The key is left out when there is no count; a 0 in its place would read as every request
    // lost.
    if (p.completed) result["completed"] = *p.completed;
    ladder.push_back(bj::object{
        {"concurrency", p.concurrency}, {"num_prompts", p.num_prompts}, {"result", result}});
  }
  return {{"objective", objective}, {"ladder", ladder}};
}

// It ends with its own newline, so it can follow other output as a whole line. 212 / 530 is 0.4,
// the 40 % of the text.
constexpr const char* stop_line =
    "[bench] the engine stopped answering during the point at c=4: 212 of 530 requests failed "
    "(error rate 40 %), and the headline figures come from that point\n";

// The headline point is the one with the highest output_throughput, wherever it stands in the
// ladder. With 900.0 at c=4 and 990.0 at c=2, the 212 requests lost at c=4 do not count.
TEST(HeadlineFlaw, Table) {
  struct Case {
    const char* name;
    bj::object metrics;
    std::string stderr_text;
    std::optional<std::string> flaw;
  };
  // Nothing is lost at either point, so with these records a flaw can come only from the stop
  // line.
  const std::vector<Point> clean = {{1, 15, 15, 250.0}, {4, 530, 530, 990.0}};
  const std::vector<Case> cases = {
      {"every point kept its requests", metrics("throughput", clean), "", std::nullopt},
      {"the harness's line, whatever the records say", metrics("throughput", clean),
       std::string("[bench] NVML unavailable\r\n") + stop_line,
       "the engine stopped answering during its headline point c=4: 212 of 530 requests failed "
       "(error rate 40 %)"},
      {"the line quoted inside another line is not the harness's", metrics("throughput", clean),
       std::string("[bench] point c=4: x ") + stop_line, std::nullopt},
      // The killed point: its finished requests still give the best throughput.
      {"headline point lost requests",
       metrics("throughput", {{1, 15, 15, 250.0}, {4, 530, 318, 1115.0}}), "",
       "its headline point c=4 lost 212 of 530 requests, more than the 1 % allowed"},
      {"1 % lost is allowed", metrics("throughput", {{1, 15, 15, 250.0}, {4, 100, 99, 990.0}}), "",
       std::nullopt},
      {"2 % lost is not", metrics("throughput", {{1, 15, 15, 250.0}, {4, 100, 98, 990.0}}), "",
       "its headline point c=4 lost 2 of 100 requests, more than the 1 % allowed"},
      {"losses at a point the headline does not come from",
       metrics("throughput", {{1, 15, 15, 250.0}, {4, 530, 318, 900.0}, {2, 100, 100, 990.0}}), "",
       std::nullopt},
      {"ties keep the earlier point as the headline",
       metrics("throughput", {{2, 100, 100, 990.0}, {4, 530, 318, 990.0}}), "", std::nullopt},
      {"an objective ranked at c=1 looks at that point too",
       metrics("interactive", {{1, 15, 14, 250.0}, {4, 100, 100, 990.0}}), "",
       "its ranked point c=1 lost 1 of 15 requests, more than the 1 % allowed"},
      {"other objectives do not", metrics("serving", {{1, 15, 14, 250.0}, {4, 100, 100, 990.0}}),
       "", std::nullopt},
      {"no completed count, no judgement", metrics("throughput", {{4, 530, std::nullopt, 1115.0}}),
       "", std::nullopt},
      {"no ladder (a disqualified run)", bj::object{{"ladder", bj::array{}}}, "", std::nullopt},
  };
  // An empty text gives no stop and leaves the ladder to decide: 99 of 100 completed is 1 % lost
  // and passes, 98 is 2 % and is reported.
  for (const auto& c : cases)
    EXPECT_EQ(sweep::headline_flaw(c.metrics, sweep::headline_stop({}, c.stderr_text)), c.flaw)
        << c.name;
}

// A run that kept figures is judged by them alone; its standard error only
// speaks for a run that kept none.
TEST(HeadlineStop, FiguresSayItWhenTheRunKeptThem) {
  const std::string caveat =
      R"({"caveat":"headline_from_stopped_engine","concurrency":4,"failed":212,)"
      R"("kind":"caveat","sent":530})";
  const std::string engine_point = R"({"concurrency":4,"kind":"engine_point"})";
  // The values are concurrency, failed and sent, in that order.
  const sweep::HeadlineStop at_4{4, 212, 530};
  struct Case {
    const char* name;
    std::vector<std::string> figures;
    std::string stderr_text;
    std::optional<sweep::HeadlineStop> stop;
  };
  // Cutting the caveat at 40 characters ends it right after its name, so the name is whole but the
  // JSON is not, and no stop is read. With a sent of 0 the error rate would be 0 / 0, and that
  // gives no stop either.
  const Case cases[] = {
      {"the caveat among the figures", {engine_point, caveat}, "", at_4},
      {"figures without it outweigh a line on standard error",
       {engine_point},
       stop_line,
       std::nullopt},
      {"no figures: the line", {}, stop_line, at_4},
      {"a caveat of another name",
       {R"({"caveat":"client_bound","concurrency":4,"kind":"caveat"})"},
       "",
       std::nullopt},
      {"a caveat that sent nothing",
       {R"({"caveat":"headline_from_stopped_engine","concurrency":4,"failed":0,"kind":"caveat",)"
        R"("sent":0})"},
       "",
       std::nullopt},
      {"a line cut short", {caveat.substr(0, 40)}, "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sweep::headline_stop(c.figures, c.stderr_text), c.stop) << c.name;
  // The ladder alone would give the "lost 212 of 530" wording, so this shows that a stop goes
  // before the counts. at_4 is given no rate; the 40 % is worked out from 212 / 530.
  EXPECT_EQ(sweep::headline_flaw(metrics("throughput", {{4, 530, 318, 990.0}}), at_4),
            "the engine stopped answering during its headline point c=4: 212 of 530 requests "
            "failed (error rate 40 %)");
}

}  // namespace
