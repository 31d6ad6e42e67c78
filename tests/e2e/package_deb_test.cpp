// The Debian package as a user gets it: cpack builds the .deb, dpkg -x
// unpacks it into a scratch root, and the unpacked programs run a short job
// against the unpacked simulator, finding the unpacked corpus on their own.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DebPackage : public ::testing::Test {
 protected:
  // Runs with BENCH_CORPUS_DIR unset and the scratch directory as working
  // directory, so no search place but the installed one holds a corpus.
  test_support::ProcessResult run_bare(std::vector<std::string> argv,
                                       std::chrono::milliseconds timeout = 60s) {
    argv.insert(argv.begin(), {"/usr/bin/env", "-u", "BENCH_CORPUS_DIR", "-C", dir_.string()});
    return test_support::run_process(argv, {}, timeout);
  }

  test_support::TempDir scratch_{"morvane-deb-"};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(DebPackage, UnpackedProgramsRunAJobWithTheInstalledCorpus) {
  const auto out = dir_ / "out";
  const auto made = test_support::run_process(
      {MORVANE_CPACK, "-G", "DEB", "--config", MORVANE_CPACK_CONFIG, "-B", out.string()}, {}, 300s);
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << made.out;

  const auto depends =
      test_support::run_process({"/usr/bin/dpkg-deb", "--field", deb.string(), "Depends"}, {}, 30s);
  ASSERT_EQ(depends.exit_code, 0) << depends.err;
  for (const char* package :
       {"libboost-json1.81.0", "libboost-url1.81.0", "libssl3", "libpng16-16", "libsqlite3-0"})
    EXPECT_NE(depends.out.find(package), std::string::npos) << depends.out;

  const auto root = dir_ / "root";
  const auto unpacked =
      test_support::run_process({"/usr/bin/dpkg", "-x", deb.string(), root.string()}, {}, 60s);
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
  const auto bin = root / "usr/bin";
  for (const char* program :
       {"morvane-bench", "morvane-engine-sim", "morvane-report", "morvane-sweep"})
    EXPECT_TRUE(fs::exists(bin / program)) << program;
  EXPECT_TRUE(fs::exists(root / "usr/share/doc/morvane-bench/examples/serving.json"));
  EXPECT_TRUE(fs::is_regular_file(root / "usr/share/doc/morvane-bench/copyright"));

  const auto versions = run_bare({(bin / "morvane-bench").string(), "--versions"});
  EXPECT_EQ(versions.exit_code, 0) << versions.err;
  EXPECT_FALSE(versions.out.empty());

  test_support::BackgroundProcess sim({(bin / "morvane-engine-sim").string(), "--host", "127.0.0.1",
                                       "--port", "0", "--model", "sim-model", "--fast"});
  const auto first = sim.read_line(10s);
  ASSERT_TRUE(first.starts_with("port ")) << first;
  const auto job = dir_ / "job.json";
  std::ofstream(job) << "{\"baseUrl\":\"http://127.0.0.1:" << first.substr(5)
                     << "\",\"model\":\"sim-model\",\"profile\":\"balanced\","
                        "\"objective\":\"throughput\",\"maxParallel\":2}";

  const auto run = run_bare({(bin / "morvane-bench").string(), "--job", job.string()}, 120s);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  const auto result = boost::json::parse(last).as_object();
  EXPECT_EQ(result.at("event"), "result");
  EXPECT_EQ(result.at("status"), "ok");
  EXPECT_TRUE(result.at("bench_version").as_string().starts_with("bench-v2:balanced@"));
  EXPECT_TRUE(result.at("columns").as_object().at("tokens_per_sec_multi").is_number());

  // Without the installed corpus nothing is found, and the harness says
  // where it looked, the installed place last.
  fs::remove_all(root / "usr/share/morvane-bench");
  const auto lost = run_bare({(bin / "morvane-bench").string(), "--job", job.string()});
  EXPECT_EQ(lost.exit_code, 1);
  EXPECT_NE(lost.err.find("[bench] corpus file balanced.jsonl not in: "), std::string::npos)
      << lost.err;
  EXPECT_NE(lost.err.find("share/morvane-bench/prompt-corpus/bench-v2\n"), std::string::npos)
      << lost.err;
  // The unpacked program searches from its own place, never this build's tree.
  EXPECT_EQ(lost.err.find(test_support::source_root()), std::string::npos) << lost.err;
}

}  // namespace
