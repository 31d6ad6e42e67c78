#include "sweep/results_exchange.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace {

using test_support::TempDir;

// What a node may leave in the results directory in place of a file.
struct PlantedFile {
  const char* what;
  void (*plant)(const TempDir& dir, const std::string& path);
  const char* fault;  // after the path
  bool tail_read;     // read_tail takes the end of a file too large to read whole
};

class ResultsFileRead : public testing::TestWithParam<PlantedFile> {};

TEST_P(ResultsFileRead, IsRefusedWithoutReadingPastIt) {
  TempDir dir;
  const std::string path = (dir.path() / "1.verdict.json").string();
  GetParam().plant(dir, path);
  auto text = sweep::read_whole(path, 1024);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), path + GetParam().fault);
  EXPECT_EQ(bool(sweep::read_tail(path, 1024)), GetParam().tail_read);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResultsFileRead,
    testing::Values(PlantedFile{"link_to_a_secret",
                                [](const TempDir& dir, const std::string& path) {
                                  std::filesystem::create_symlink(
                                      dir.write("secret", "root:x:0:0\n"), path);
                                },
                                " is a symbolic link, not read", false},
                    PlantedFile{"fifo",
                                [](const TempDir&, const std::string& path) {
                                  ::mkfifo(path.c_str(), 0600);
                                },
                                " is not a regular file, not read", false},
                    PlantedFile{"directory",
                                [](const TempDir&, const std::string& path) {
                                  std::filesystem::create_directory(path);
                                },
                                " is not a regular file, not read", false},
                    PlantedFile{"larger_than_the_bound",
                                [](const TempDir&, const std::string& path) {
                                  std::ofstream(path) << std::string(1025, 'x');
                                },
                                " holds 1025 bytes, more than the 1024 read", true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ResultsFileRead, ATailIsTheLastBytesOfALargeFile) {
  TempDir dir;
  const std::string path = dir.write("job.log", std::string(5000, 'a') + "last line\n");
  EXPECT_EQ(sweep::read_tail(path, 10).value(), "last line\n");
  EXPECT_EQ(sweep::read_whole(path, 5010).value().size(), 5010u);
}

struct VerdictText {
  const char* what;
  const char* text;
  const char* fault;  // "" when taken
};

class VerdictState : public testing::TestWithParam<VerdictText> {};

TEST_P(VerdictState, IsTakenOnlyWhenARunEndsInIt) {
  auto v = sweep::parse_verdict(GetParam().text);
  if (std::string(GetParam().fault).empty()) {
    EXPECT_TRUE(v) << v.error();
    return;
  }
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerdictState,
    testing::Values(VerdictText{"ok", R"({"state":"ok"})", ""},
                    VerdictText{"engine_failed", R"({"state":"engine_failed"})", ""},
                    VerdictText{"markup", R"({"state":"<script>"})",
                                "the verdict file names an unknown state \"<script>\""},
                    // A running row would never be run again nor ended.
                    VerdictText{"running", R"({"state":"running"})",
                                "the verdict file names an unknown state \"running\""},
                    VerdictText{"no_state", R"({"columns":"{}"})",
                                "the verdict file names no state"}),
    [](const auto& info) { return std::string(info.param.what); });

struct Settling {
  const char* what;
  const char* state;
  bool has_result;
  const char* state_after;
  const char* columns_after;
};

class SettledVerdict : public testing::TestWithParam<Settling> {};

// The verdict's own columns are never taken: a job could claim any figure
// and set every later recipe's bar with it.
TEST_P(SettledVerdict, TakesColumnsFromTheRunsResultRecordOnly) {
  const auto& c = GetParam();
  sweep::RunEnd claimed;
  claimed.state = *sweep::parse_run_state(c.state);
  claimed.columns = R"({"goodput_rps":1e308})";
  claimed.bench_version = "claimed";
  std::optional<boost::json::object> result;
  if (c.has_result)
    result = boost::json::object{{"event", "result"},
                                 {"bench_version", "1.2"},
                                 {"columns", boost::json::object{{"goodput_rps", 3.5}}}};
  const auto end = sweep::settle_verdict(claimed, result);
  EXPECT_EQ(sweep::to_text(end.state), c.state_after);
  EXPECT_EQ(end.columns, c.columns_after);
  EXPECT_EQ(end.bench_version, c.has_result ? "1.2" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettledVerdict,
    testing::Values(Settling{"ok_with_result", "ok", true, "ok", R"({"goodput_rps":3.5})"},
                    Settling{"ok_without_result", "ok", false, "failed", ""},
                    Settling{"dominated_without_result", "dominated", false, "failed", ""},
                    Settling{"engine_failed_keeps_its_state", "engine_failed", false,
                             "engine_failed", ""}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
