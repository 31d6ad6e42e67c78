// The vision-compatibility probe mode: one image-bearing request and one
// record, or a usage error when its prerequisites are missing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/e2e_fixture.hpp"

namespace e2e {
namespace {

// Exactly 64 hex digits, as the evidence format demands; the second group of 16 is upper case, so
// the record test also shows that mixed case is accepted and handed back unchanged.
const std::string kDigest = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

// The switches go to the simulator; the evidence goes to the command line and must come back as
// engine_artifact. Both cases must exit with 0, because an engine that refuses images has still
// given an answer.
struct ProbeCase {
  const char* name;
  std::vector<std::string> switches;
  std::string evidence;
  bool supported;
};

TEST(VisionProbeE2e, WritesOneCompatibilityRecord) {
  const std::vector<ProbeCase> cases = {
      {"engine takes images", {"--fast"}, "sha256:" + kDigest, true},
      {"engine refuses images (image reference form)",
       {"--fast", "--refuse-images"},
       "registry.example/vllm:0.6.3@sha256:" + kDigest,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Sim sim(c.switches);
    const auto job = write_job(dir, sim.base_url(), "vision", {{"objective", "throughput"}});
    const auto corpus = write_corpus(dir, "vision.jsonl", kVisionCorpus);
    const auto run = run_bench({"--job", job, "--corpus-dir", corpus,
                                "--vision-compatibility-probe", "--engine-evidence", c.evidence},
                               {}, 60s);
    EXPECT_EQ(run.exit_code, 0);
    // No sampler in this mode, so not even the NVML notice.
    EXPECT_EQ(run.err, "");
    // ASSERT and not EXPECT, since records[0] would be read out of bounds on an empty list.
    ASSERT_EQ(run.records.size(), 1u);
    const auto& record = run.records[0];
    EXPECT_EQ(record.at("event"), "vision_compatibility");
    EXPECT_EQ(record.at("schema_version"), 1);
    EXPECT_EQ(record.at("bench_binary_version"), "0.1.0");
    // rfind with position 0 can match at the very start or not at all, so this is a prefix test;
    // whatever follows the @ is left open.
    EXPECT_EQ(std::string(record.at("bench_version").as_string()).rfind("bench-v2:vision@", 0), 0u);
    EXPECT_EQ(record.at("suite_identity"), record.at("bench_version"));
    EXPECT_EQ(record.at("engine_artifact"), json::value(c.evidence));
    EXPECT_EQ(record.at("engine_base_url"), json::value(sim.base_url()));
    EXPECT_EQ(record.at("model"), "sim-model");
    EXPECT_EQ(record.at("supported"), c.supported);
    // The two flags are opposites: a refusal reads supported=false and profile_unavailable=true.
    EXPECT_EQ(record.at("profile_unavailable"), !c.supported);
    const auto& probe = record.at("probe").as_object();
    EXPECT_EQ(probe.at("timed_out"), false);
    if (c.supported) {
      EXPECT_EQ(probe.at("output_tokens"), 32);
      // Timings differ from run to run, so the kind of the value is checked and not its size.
      EXPECT_TRUE(probe.at("ttft_ms").is_double());
      EXPECT_TRUE(probe.at("itl_ms").is_double());
    } else {
      EXPECT_EQ(probe.at("output_tokens"), 0);
      // Without a token there is nothing to time: null, which a reader can't mistake for a 0 ms
      // latency.
      EXPECT_TRUE(probe.at("ttft_ms").is_null());
      EXPECT_TRUE(probe.at("itl_ms").is_null());
    }
    // Exactly one request, carrying the image: no warm-up in this mode.
    EXPECT_EQ(sim.stat("completion_requests"), 1u);
    // Both counters at 1 mean that the single request was the one with the image, also when the
    // engine refuses it.
    EXPECT_EQ(sim.stat("image_requests"), 1u);
  }
}

// The message stands without kFailurePrefix, which the loop puts before it. The request count
// tells errors found before the engine is contacted (0) from the one that needs its answer (1).
struct RefusedCase {
  const char* name;
  std::string profile;
  std::vector<std::string> switches;
  std::vector<std::string> evidence_args;
  std::string message;
  std::uint64_t requests;  // completion requests the engine saw
};

// The first five cases fail on the arguments alone. The last gets past them and meets an HTTP 500,
// which ends the run with exit code 1, unlike the refusal of images above, which is a result.
TEST(VisionProbeE2e, MissingPrerequisitesAreUsageErrors) {
  // Shared by three cases: a digest of 63 digits, an empty image name before the @, and a tag with
  // no digest.
  const std::string bad_evidence =
      "usage error: --engine-evidence must be IMAGE@sha256:<64 hex> or sha256:<64 hex>";
  const std::vector<RefusedCase> cases = {
      {"profile is not vision",
       "balanced",
       {"--fast"},
       {"--engine-evidence", "sha256:" + kDigest},
       "usage error: --vision-compatibility-probe requires profile=vision",
       0},
      {"no engine evidence",
       "vision",
       {"--fast"},
       {},
       "usage error: --vision-compatibility-probe requires --engine-evidence with an immutable "
       "sha256 identity",
       0},
      {"digest one digit short",
       "vision",
       {"--fast"},
       {"--engine-evidence", "sha256:" + kDigest.substr(1)},
       bad_evidence,
       0},
      {"nothing before @sha256:",
       "vision",
       {"--fast"},
       {"--engine-evidence", "@sha256:" + kDigest},
       bad_evidence,
       0},
      {"tag without digest",
       "vision",
       {"--fast"},
       {"--engine-evidence", "vllm/vllm-openai:latest"},
       bad_evidence,
       0},
      {"engine refuses the probe for another reason",
       "vision",
       {"--fast", "--fail-status", "500", "--fail-body", "out of memory"},
       {"--engine-evidence", "sha256:" + kDigest},
       "engine produced no measurable response: probe request failed with HTTP 500: out of memory",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Sim sim(c.switches);
    const auto job = write_job(dir, sim.base_url(), c.profile);
    // The corpus is named after the profile and filled to match, so the balanced case has its own
    // corpus and fails for its profile, not for a missing file.
    const auto corpus = write_corpus(dir, c.profile + ".jsonl",
                                     c.profile == "vision" ? kVisionCorpus : kBalancedCorpus);
    std::vector<std::string> args{"--job", job, "--corpus-dir", corpus,
                                  "--vision-compatibility-probe"};
    // An empty list leaves the flag out altogether, which is how the "no engine evidence" case is
    // made.
    args.insert(args.end(), c.evidence_args.begin(), c.evidence_args.end());
    const auto run = run_bench(args, {}, 60s);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    // Comparing the whole list also fails the test when an extra line is written.
    EXPECT_EQ(run.err_lines, std::vector<std::string>{std::string(kFailurePrefix) + c.message});
    EXPECT_EQ(sim.stat("completion_requests"), c.requests);
  }
}

// A local URL on which no one listens: a port the system handed out, closed.
std::string closed_port_url() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 from the zeroed struct, so bind lets the system choose a free one. The socket
  // never listens.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The order matters: bind needs a valid descriptor, and getsockname can report the chosen port
  // after bind has succeeded.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("no local port");
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Nothing measured is the one probe outcome that fails: the cause comes
// first, on its own line.
TEST(VisionProbeE2e, AProbeWithoutAConnectionNamesTheCauseThenFails) {
  TempDir dir;
  const auto job = write_job(dir, closed_port_url(), "vision");
  const auto corpus = write_corpus(dir, "vision.jsonl", kVisionCorpus);
  const auto run = run_bench({"--job", job, "--corpus-dir", corpus, "--vision-compatibility-probe",
                              "--engine-evidence", "sha256:" + kDigest},
                             {}, 60s);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  std::vector<std::string> expected;
  // Four attempts give three retry lines, for attempts 1 to 3; the fourth failure has no retry and
  // is told by the summary line below. With the final failure line that makes five.
  for (int attempt = 1; attempt <= 3; ++attempt)
    expected.push_back("[bench] probe attempt " + std::to_string(attempt) +
                       " of 4 failed: connect \"Connection refused\"; trying again in 1 s");
  expected.push_back(
      "[bench] probe got no measurable response after 4 attempts: connect \"Connection "
      "refused\"");
  expected.push_back(std::string(kFailurePrefix) +
                     "engine produced no measurable response: vision compatibility probe "
                     "produced no measurable response");
  EXPECT_EQ(run.err_lines, expected);
}

}  // namespace
}  // namespace e2e
