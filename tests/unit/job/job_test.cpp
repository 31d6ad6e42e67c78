/*
 * Checks job::parse_json from text to finished Job. Accepted rows state only how the result
 * differs from a minimal job, and rejected rows give the error kind and payload. Several rejected
 * texts hold two faults at once to fix the order of the checks: reader faults first, then suite,
 * profile, objective and base URL.
 */
#include "job/job.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using error::ErrorKind;
using suite::v2::LoadProfile;
using suite::v2::Objective;

// The three required keys; cases append their own members.
std::string job_text(const std::string& extra, const std::string& base = "http://h:8000",
                     const std::string& profile = "balanced") {
  // The arguments go in unescaped, so they must already be valid inside a JSON string. `extra` is
  // either empty or starts with a comma, as it follows the profile.
  return R"({"baseUrl":")" + base + R"(","model":"m","profile":")" + profile + "\"" + extra + "}";
}

// What job_text("") should parse to. Everything not set here keeps the default of Job, so the
// tests rely on those defaults being the parser's too.
job::Job minimal_job() {
  job::Job j;
  j.base_url = "http://h:8000";
  j.model = "m";
  j.profile = LoadProfile::Balanced;
  return j;
}

struct Accepted {
  std::string name;
  std::string text;
  // Makes only the changes the row is about. An empty function claims that the extra text has no
  // effect on the job.
  std::function<void(job::Job&)> expect;  // applied to the minimal job
};

// A maxParallel of 0 is raised to 1, and 4294967295, the largest u32, is kept. The objective texts
// "null" and "" both mean none, but an empty suite is an error, as the rejected table shows. A
// suite is "bench-v2", alone or followed by a colon and a revision, which may be empty.
const std::vector<Accepted> accepted = {
    {"minimal_gets_defaults", job_text(""), [](job::Job&) {}},
    {"max_parallel_zero_becomes_one", job_text(R"(,"maxParallel":0)"),
     [](job::Job& j) { j.max_parallel = 1; }},
    {"max_parallel_largest", job_text(R"(,"maxParallel":4294967295)"),
     [](job::Job& j) { j.max_parallel = 4294967295u; }},
    {"objective_text_null_is_none", job_text(R"(,"objective":"null")"), [](job::Job&) {}},
    {"objective_empty_is_none", job_text(R"(,"objective":"")"), [](job::Job&) {}},
    {"objective_json_null_is_none", job_text(R"(,"objective":null)"), [](job::Job&) {}},
    {"objective_serving", job_text(R"(,"objective":"serving")"),
     [](job::Job& j) { j.objective = Objective::Serving; }},
    {"suite_exact", job_text(R"(,"suite":"bench-v2")"), [](job::Job&) {}},
    {"suite_with_revision", job_text(R"(,"suite":"bench-v2:rev-7")"), [](job::Job&) {}},
    {"suite_with_empty_revision", job_text(R"(,"suite":"bench-v2:")"), [](job::Job&) {}},
    {"suite_null", job_text(R"(,"suite":null)"), [](job::Job&) {}},
    {"trailing_slashes_all_removed", job_text("", "http://h:8000///"), [](job::Job&) {}},
    {"unknown_nested_keys_skipped",
     job_text(R"(,"extra":{"a":[1,{"b":null,"model":5}],"c":[[]]},"more":[{"x":{}}],"s":"t")"),
     [](job::Job&) {}},
    {"unknown_key_repeated", job_text(R"(,"x":1,"x":{"y":2})"), [](job::Job&) {}},
    {"whitespace_around_value", "\n\t " + job_text("") + " \r\n", [](job::Job&) {}},
    {"every_field",
     job_text(R"(,"objective":"efficiency","pruning":{"margin":0.25,"incumbents":{"a":-3},)"
              R"("bars":{"tps":12}},"maxParallel":64,"gpuIds":[0,3],"corpusDir":"/c",)"
              R"("lockedClockMhz":1410,"cpuPhysicalCores":32,"pcieNewErrors":0,"pcieMinGen":4,)"
              R"("pcieMinWidth":16,"pcieBandwidthGbps":24.5,"suite":"bench-v2")",
              "https://h/v/", "vision"),
     [](job::Job& j) {
       // Only the slash at the end goes; the path before it is part of the URL and stays.
       j.base_url = "https://h/v";
       j.profile = LoadProfile::Vision;
       j.objective = Objective::Efficiency;
       j.pruning = job::RawPruning{0.25, {{"a", -3}}, {{"tps", 12.0}}};
       j.max_parallel = 64;
       j.gpu_ids = {0, 3};
       j.corpus_dir = "/c";
       j.locked_clock_mhz = 1410.0;
       j.cpu_physical_cores = 32;
       j.pcie_new_errors = 0;
       j.pcie_min_gen = 4;
       j.pcie_min_width = 16;
       j.pcie_bandwidth_gbps = 24.5;
     }},
};

TEST(JobParse, AcceptedJobs) {
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.name);
    const auto got = job::parse_json(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    // Built anew for each row, since `expect` changes it in place.
    job::Job want = minimal_job();
    c.expect(want);
    // Compares whole jobs, so a text that also disturbs a field its row doesn't mention fails.
    EXPECT_TRUE(*got == want);
  }
}

struct Rejected {
  std::string name;
  std::string text;
  ErrorKind kind;
  // For an unsupported suite this is the suite text itself; for an invalid job it is a sentence
  // with the offending value quoted.
  std::string payload;
};

// In suite_checked_before_profile both "bench-v1" and "nope" are wrong, and the suite is the one
// reported. The max_parallel_null row also has an unknown profile and no base URL, yet the
// reader's error comes back. "bench-v2x" shows that the suite isn't matched by prefix alone: a
// colon has to follow.
const std::vector<Rejected> rejected = {
    {"suite_other_version", job_text(R"(,"suite":"bench-v3")"), ErrorKind::UnsupportedSuite,
     "bench-v3"},
    {"suite_letter_after_identifier", job_text(R"(,"suite":"bench-v2x")"),
     ErrorKind::UnsupportedSuite, "bench-v2x"},
    {"suite_empty", job_text(R"(,"suite":"")"), ErrorKind::UnsupportedSuite, ""},
    {"suite_checked_before_profile", job_text(R"(,"suite":"bench-v1")", "http://h", "nope"),
     ErrorKind::UnsupportedSuite, "bench-v1"},
    {"profile_is_case_sensitive", job_text("", "http://h", "Balanced"), ErrorKind::JobInvalid,
     "unknown profile 'Balanced'"},
    {"profile_checked_before_objective", job_text(R"(,"objective":"nope")", "http://h", "fast"),
     ErrorKind::JobInvalid, "unknown profile 'fast'"},
    {"objective_is_case_sensitive", job_text(R"(,"objective":"Serving")"), ErrorKind::JobInvalid,
     "unknown objective 'Serving'"},
    {"objective_checked_before_base_url", job_text(R"(,"objective":"fastest")", ""),
     ErrorKind::JobInvalid, "unknown objective 'fastest'"},
    {"base_url_empty", job_text("", ""), ErrorKind::JobInvalid, "baseUrl is empty"},
    // Only slashes pass the emptiness check and leave no URL at all.
    {"base_url_only_slashes", job_text("", "///"), ErrorKind::JobInvalid,
     "baseUrl is not an absolute URL"},
    // Reader faults come back as they are, before any validation.
    {"max_parallel_null", R"({"maxParallel":null,"profile":"x"})", ErrorKind::JobJson,
     "invalid type: null, expected u32 at line 1 column 19"},
    {"gpu_id_negative", R"({"gpuIds":[0,-1]})", ErrorKind::JobJson,
     "invalid value: integer `-1`, expected u32 at line 1 column 15"},
};

TEST(JobParse, RejectedJobs) {
  for (const auto& c : rejected) {
    SCOPED_TRACE(c.name);
    const auto got = job::parse_json(c.text);
    // Has to hold before error() is read below.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_EQ(got.error().payload, c.payload);
  }
}

}  // namespace
