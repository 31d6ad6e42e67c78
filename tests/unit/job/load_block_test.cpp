/*
 * Tests the `load` block of a job through parse_json: the values and defaults it yields, the
 * message for each kind of bad block, and when there is no load at all. job_with() puts an
 * objective and a block into an otherwise valid job, so a refusal comes from those two. The last
 * test covers the request count worked out from a rate and a point's length.
 */
#include "job/load_block.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/job.hpp"

namespace job {
namespace {

// Both arguments are raw JSON, so a text needs its own quotes. This lets a case pass null or a
// list where an object belongs.
std::string job_with(const std::string& objective, const std::string& load) {
  return R"({"baseUrl":"http://127.0.0.1:8000","model":"m","profile":"balanced","objective":)" +
         objective + R"(,"load":)" + load + "}";
}

TEST(LoadBlock, ReadsTheBlockWithItsDefaults) {
  struct Case {
    std::string load;
    Load want;
  };
  // The first and last rows both give Load{}, so poisson, "auto", 60 seconds and 1024 in flight
  // are the defaults spelled out. "auto" leaves `rates` as it is in a default Load.
  const std::vector<Case> cases = {
      {"{}", Load{}},
      {R"({"arrival":"constant","rates":[1,2.5,40],"pointS":5,"maxInFlight":1})",
       Load{.arrival = suite::v2::Arrival::Constant,
            .rates = std::vector<double>{1, 2.5, 40},
            .point_s = 5,
            .max_in_flight = 1}},
      {R"({"arrival":"gamma","burstiness":0.25,"rates":"auto"})",
       Load{.arrival = suite::v2::Arrival::Gamma, .burstiness = 0.25}},
      // Poisson is gamma of shape 1: saying so is no contradiction.
      {R"({"arrival":"poisson","rates":"auto","pointS":60,"burstiness":1.0,"maxInFlight":1024})",
       Load{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load);
    auto job = parse_json(job_with(R"("serving")", c.load));
    ASSERT_TRUE(job) << job.error().display();
    // An empty block still gives a load, filled with defaults; null gives none.
    ASSERT_TRUE(job->load);
    EXPECT_EQ(*job->load, c.want);
  }
}

TEST(LoadBlock, AJobWithoutTheBlockHasNoLoad) {
  for (const std::string load : {"null"}) {
    auto job = parse_json(job_with(R"("serving")", load));
    ASSERT_TRUE(job);
    EXPECT_FALSE(job->load);
  }
  auto plain = parse_json(R"({"baseUrl":"http://h:1","model":"m","profile":"balanced"})");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->load);
}

TEST(LoadBlock, RefusesAnInvalidBlockNamingTheKeyAndValue) {
  struct Case {
    std::string objective;
    std::string load;
    std::string message;
  };
  // Positions in `rates` count from 0, and rates must strictly rise, so [10,10] is refused. The
  // offending value is shown as written, while the rate before it is shown as a real, "10.0".
  // Burstiness without an arrival is judged against the default, poisson. In the last row each
  // value is in range by itself, but 400 x 3600 is 1440000 requests, above the limit of 1000000.
  // The "{}" rows are refused for their objective alone.
  const std::vector<Case> cases = {
      {R"("serving")", "[]", "job is invalid: load [] is not an object"},
      {R"("serving")", R"({"rate":5})", "job is invalid: unknown key load.rate"},
      {R"("serving")", R"({"arrival":"uniform"})",
       R"(job is invalid: load.arrival "uniform" is not poisson, gamma or constant)"},
      {R"("serving")", R"({"rates":[5,0]})",
       "job is invalid: load.rates[1] 0 is not a rate above 0"},
      {R"("serving")", R"({"rates":[-1]})",
       "job is invalid: load.rates[0] -1 is not a rate above 0"},
      {R"("serving")", R"({"rates":[10,5]})",
       "job is invalid: load.rates[1] 5 does not ascend from 10.0"},
      {R"("serving")", R"({"rates":[10,10]})",
       "job is invalid: load.rates[1] 10 does not ascend from 10.0"},
      {R"("serving")", R"({"rates":[]})",
       R"(job is invalid: load.rates [] is neither "auto" nor a list of 1 to 32 rates)"},
      {R"("serving")", R"({"rates":"fast"})",
       R"(job is invalid: load.rates "fast" is neither "auto" nor a list of 1 to 32 rates)"},
      {R"("serving")", R"({"burstiness":0.5})",
       "job is invalid: load.burstiness 0.5 needs arrival gamma, not poisson"},
      {R"("serving")", R"({"arrival":"constant","burstiness":1})",
       "job is invalid: load.burstiness 1 needs arrival gamma, not constant"},
      {R"("serving")", R"({"arrival":"gamma","burstiness":0})",
       "job is invalid: load.burstiness 0 is not above 0"},
      {R"("serving")", R"({"pointS":4.9})", "job is invalid: load.pointS 4.9 is outside 5 to 3600"},
      {R"("serving")", R"({"pointS":3601})",
       "job is invalid: load.pointS 3601 is outside 5 to 3600"},
      {R"("serving")", R"({"maxInFlight":0})",
       "job is invalid: load.maxInFlight 0 is not a whole number from 1 to 65536"},
      {R"("serving")", R"({"maxInFlight":2.5})",
       "job is invalid: load.maxInFlight 2.5 is not a whole number from 1 to 65536"},
      {R"("interactive")", "{}",
       "job is invalid: load cannot serve objective 'interactive': it measures one stream"},
      {R"("single_shot")", "{}",
       "job is invalid: load cannot serve objective 'single_shot': it measures one stream"},
      {R"("serving")", R"({"rates":[1,400],"pointS":3600})",
       "job is invalid: load.rates 400.0 x load.pointS 3600.0 is above 1000000 requests a point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load);
    auto job = parse_json(job_with(c.objective, c.load));
    ASSERT_FALSE(job);
    // Compares the displayed text, prefix included, not the bare payload.
    EXPECT_EQ(job.error().display(), c.message);
  }
}

// The count is rate times point length, rounded to the nearest whole: over 10 seconds 2.04 gives
// 20.4, so 20, and 12.36 gives 123.6, so 124. A rate of 0.1 gives just 1 and is lifted to the
// minimum.
TEST(LoadBlock, RequestsPerPointFollowTheRateWithAFloor) {
  const Load load{.point_s = 10};
  EXPECT_EQ(requests_per_point(load, 0.1), min_requests_per_point);
  EXPECT_EQ(requests_per_point(load, 2.04), 20u);
  EXPECT_EQ(requests_per_point(load, 12.36), 124u);
}

}  // namespace
}  // namespace job
