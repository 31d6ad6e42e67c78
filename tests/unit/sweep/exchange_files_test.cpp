/*
 * Checks that reading a results file refuses whatever is not a regular file within the size bound,
 * with an error naming the path and the fault. Each table row plants one such thing at the path;
 * read_whole must fail on it, while read_tail succeeds only for the oversized file.
 */
#include "sweep/supervise/exchange_files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace {

using test_support::TempDir;

// What a node may leave in the results directory in place of a file.
struct PlantedFile {
  // Also becomes the test's name, so it must be unique and hold only letters, digits and
  // underscores.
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
  // The planted fifo has no writer, so a plain blocking open would hang here.
  auto text = sweep::read_whole(path, 1024);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), path + GetParam().fault);
  EXPECT_EQ(bool(sweep::read_tail(path, 1024)), GetParam().tail_read);
}

// The last row holds 1025 bytes, one more than the bound the test passes.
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
                                  // The temporary stream closes at the end of this statement, so
                                  // the bytes are in the file before it is read.
                                  std::ofstream(path) << std::string(1025, 'x');
                                },
                                " holds 1025 bytes, more than the 1024 read", true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ResultsFileRead, ATailIsTheLastBytesOfALargeFile) {
  TempDir dir;
  // The last line with its newline is 10 bytes, exactly the tail asked for. The file is 5010
  // bytes, and a bound equal to the size still reads it whole.
  const std::string path = dir.write("job.log", std::string(5000, 'a') + "last line\n");
  EXPECT_EQ(sweep::read_tail(path, 10).value(), "last line\n");
  EXPECT_EQ(sweep::read_whole(path, 5010).value().size(), 5010u);
}

}  // namespace
