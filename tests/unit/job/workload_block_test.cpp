/*
 * Checks how a job's workload object is read from JSON and how a bad one is reported. Most jobs
 * here are one minimal valid job with a fragment spliced in, so a result can be traced to that
 * fragment, and parse_json does the rest. The first test compares the parsed value with a complete
 * expected struct. The second compares full error texts, so the wording, the key path and the
 * printed value are all part of the contract.
 */
#include "job/workload_block.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/job.hpp"

namespace job {
namespace {

// The fragment goes in just before the closing brace, so unless it is empty it must begin with its
// own comma; without one the text is not valid JSON.
std::string job_with(const std::string& extra) {
  return R"({"baseUrl":"http://127.0.0.1:8000","model":"m","profile":"balanced")" + extra + "}";
}

TEST(WorkloadBlock, ReadsEachKindWithItsDefaults) {
  struct Case {
    std::string block;
    Workload want;
  };
  // The bare sessions block is compared with Sessions{}, so an omitted key must leave the struct's
  // own default in place. Designated initialisers keep unnamed fields at those defaults too, which
  // lets a case list just what its block changes.
  const std::vector<Case> cases = {
      {R"({"kind":"sessions"})", Sessions{}},
      {R"({"kind":"sessions","sessions":3,"turns":[1,1],"systemPrompts":1,)"
       R"("systemPromptTokens":0,"thinkTimeS":[0.5,2]})",
       Sessions{.sessions = 3,
                .turns_min = 1,
                .turns_max = 1,
                .system_prompts = 1,
                .system_prompt_tokens = 0,
                .think_min_s = 0.5,
                .think_max_s = 2}},
      // A lone number is a range of one.
      {R"({"kind":"sessions","turns":4,"thinkTimeS":1})",
       Sessions{.turns_min = 4, .turns_max = 4, .think_min_s = 1, .think_max_s = 1}},
      {R"({"kind":"trace","file":"t.jsonl"})", Trace{.file = "t.jsonl"}},
      {R"({"kind":"trace","file":"t.jsonl","speed":2.5,"blockTokens":16})",
       Trace{.file = "t.jsonl", .speed = 2.5, .block_tokens = 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    auto job = parse_json(job_with(R"(,"workload":)" + c.block));
    // ASSERT rather than EXPECT, because the lines below dereference the job and its workload. A
    // failure here ends the whole test, so later cases do not run.
    ASSERT_TRUE(job) << job.error().display();
    ASSERT_TRUE(job->workload);
    EXPECT_EQ(*job->workload, c.want);
  }
  // Without a workload key the optional stays empty; it is not filled with a default sessions
  // block.
  auto plain = parse_json(job_with(""));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->workload);
}

TEST(WorkloadBlock, RefusesAnInvalidBlockNamingTheKeyAndValue) {
  struct Case {
    std::string extra;
    std::string message;
  };
  // A message quotes the value as JSON, or (missing) when the key is absent. [3,2] breaks the
  // order and [0,2] the lower bound, yet both get the same text, since it states the whole rule.
  // An empty load object is still refused beside a trace: the presence of the key is enough.
  const std::vector<Case> cases = {
      {R"(,"workload":[])", "job is invalid: workload [] is not an object"},
      {R"(,"workload":{})", "job is invalid: workload.kind (missing) is not sessions or trace"},
      {R"(,"workload":{"kind":"chat"})",
       R"(job is invalid: workload.kind "chat" is not sessions or trace)"},
      {R"(,"workload":{"kind":"sessions","file":"t"})",
       "job is invalid: unknown key workload.file"},
      {R"(,"workload":{"kind":"trace","file":"t","turns":2})",
       "job is invalid: unknown key workload.turns"},
      {R"(,"workload":{"kind":"sessions","sessions":0})",
       "job is invalid: workload.sessions 0 is not a whole number from 1 to 100000"},
      {R"(,"workload":{"kind":"sessions","turns":[3,2]})",
       "job is invalid: workload.turns [3,2] is not [low, high] with 1.0 <= low <= high <= "
       "64.0, whole numbers"},
      {R"(,"workload":{"kind":"sessions","turns":[0,2]})",
       "job is invalid: workload.turns [0,2] is not [low, high] with 1.0 <= low <= high <= "
       "64.0, whole numbers"},
      {R"(,"workload":{"kind":"sessions","thinkTimeS":[-1,0]})",
       "job is invalid: workload.thinkTimeS [-1,0] is not [low, high] with 0.0 <= low <= high "
       "<= 600.0"},
      {R"(,"workload":{"kind":"sessions","systemPrompts":1001})",
       "job is invalid: workload.systemPrompts 1001 is not a whole number from 1 to 1000"},
      {R"(,"workload":{"kind":"trace"})",
       "job is invalid: workload.file (missing) is not the path of a trace"},
      {R"(,"workload":{"kind":"trace","file":""})",
       R"(job is invalid: workload.file "" is not the path of a trace)"},
      {R"(,"workload":{"kind":"trace","file":"t","speed":0})",
       "job is invalid: workload.speed 0 is not above 0"},
      {R"(,"workload":{"kind":"trace","file":"t"},"load":{})",
       "job is invalid: workload trace cannot take a load block: the trace carries its own "
       "arrivals"},
      {R"(,"objective":"interactive","workload":{"kind":"trace","file":"t"})",
       "job is invalid: workload trace cannot serve objective 'interactive': it measures one "
       "stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    auto job = parse_json(job_with(c.extra));
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error().display(), c.message);
  }
  // job_with fixes the profile to balanced, so this job is spelled out in full. Here just a part
  // of the message is matched.
  auto vision = parse_json(
      R"({"baseUrl":"http://h:1","model":"m","profile":"vision","workload":{"kind":"sessions"}})");
  ASSERT_FALSE(vision);
  EXPECT_NE(vision.error().display().find("cannot serve profile 'vision'"), std::string::npos);
}

}  // namespace
}  // namespace job
