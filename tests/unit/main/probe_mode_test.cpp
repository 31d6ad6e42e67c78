/*
 * Checks the vision probe mode: which texts count as exact engine evidence, and how a probe report
 * becomes a JSON record together with the job, the corpus identity and that evidence.
 */
#include "main/probe_mode.hpp"

#include <gtest/gtest.h>

#include <string>

#include "jsonval/json_text.hpp"
#include "support/test_corpus.hpp"

namespace {

// The digest must be exactly 64 hexadecimal digits in either case and must end the text. An image
// name before it is optional, but an @ with nothing or only blanks in front is refused.
TEST(ExactEngineEvidence, AcceptsOnlyImmutableDigests) {
  const std::string hex(64, 'a');
  const struct {
    std::string text;
    bool exact;
  } cases[] = {
      {"registry/engine@sha256:" + hex, true},
      {"sha256:" + hex, true},
      {"engine@sha256:" + std::string(64, 'F'), true},
      {"engine:latest", false},
      {"@sha256:" + hex, false},    // no image before the digest
      {"  @sha256:" + hex, false},  // nor only blanks
      {"engine@sha256:" + hex.substr(1), false},
      {"engine@sha256:" + hex + "0", false},
      {"engine@sha256:" + std::string(63, 'a') + "g", false},
      {"sha256:" + hex + " ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_driver::exact_engine_evidence(c.text), c.exact) << c.text;
}

TEST(VisionCompatibilityRecord, NamesTheEngineAndWhatTheProbeSaw) {
  auto corpus = test_corpus::make(suite::v2::LoadProfile::Vision);
  job::Job job;
  job.base_url = "http://engine:8000";
  job.model = "m";
  // The fields are first-token time, inter-token time, output tokens, timed out and vision
  // unavailable. The last one sets profile_unavailable; missing times must appear as null rather
  // than be dropped.
  records::ProbeReport refused{std::nullopt, std::nullopt, 0, false, true};
  EXPECT_EQ(jsonval::to_compact(
                run_driver::vision_compatibility_record(refused, job, *corpus, "sha256:ab")),
            R"({"bench_binary_version":"0.1.0","bench_version":"bench-v2:test@0000000000000000",)"
            R"("engine_artifact":"sha256:ab","engine_base_url":"http://engine:8000",)"
            R"("event":"vision_compatibility","model":"m",)"
            R"("probe":{"itl_ms":null,"output_tokens":0,"timed_out":false,"ttft_ms":null},)"
            R"("profile_unavailable":true,"schema_version":1,)"
            R"("suite_identity":"bench-v2:test@0000000000000000","supported":false})");
  records::ProbeReport answered{120.5, 20.25, 32, false, false};
  auto record = run_driver::vision_compatibility_record(answered, job, *corpus, "sha256:ab");
  EXPECT_EQ(jsonval::to_compact(record.at("probe")),
            R"({"itl_ms":20.25,"output_tokens":32,"timed_out":false,"ttft_ms":120.5})");
  // A report with times, tokens and neither flag set counts as supported.
  EXPECT_EQ(record.at("supported"), true);
}

}  // namespace
