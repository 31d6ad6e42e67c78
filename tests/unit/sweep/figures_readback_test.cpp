#include "sweep/supervise/figures_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using test_support::TempDir;
using Lines = std::vector<std::string>;

// A figure line of exactly `bytes` bytes.
std::string figure_of_size(std::size_t bytes) {
  const std::string head = R"({"kind":"engine_point","pad":")";
  const std::string tail = R"("})";
  return head + std::string(bytes - head.size() - tail.size(), 'p') + tail;
}

// Figure lines of `bytes` each past the bound of a read, and one more.
std::string lines_past_the_bound(std::size_t bytes) {
  const std::string line = figure_of_size(bytes) + "\n";
  std::string text;
  while (text.size() <= sweep::figures_max_bytes) text += line;
  return text;
}

const std::string point = R"({"concurrency":1,"kind":"engine_point","running_max":null})";
const std::string caveat = R"({"caveat":"prompts_truncated","concurrency":16,"kind":"caveat"})";

struct FiguresCase {
  const char* what;
  // Leaves something at `path` in `dir`.
  void (*plant)(const TempDir& dir, const std::string& path);
  Lines kept;
};

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class FiguresRead : public testing::TestWithParam<FiguresCase> {};

TEST_P(FiguresRead, KeepsOnlyWholeFigureLinesInOrder) {
  TempDir dir;
  const std::string path = (dir.path() / "1.figures.jsonl").string();
  GetParam().plant(dir, path);
  EXPECT_EQ(sweep::read_figures(path, {}), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FiguresRead,
    testing::Values(
        FiguresCase{"figure_lines_in_the_files_order",
                    [](const TempDir&, const std::string& path) {
                      write(path, point + "\n" + caveat + "\n" + point + "\n");
                    },
                    {point, caveat, point}},
        // A reader of another version, or of a run killed mid-line, passes
        // over what it cannot use and keeps the rest.
        FiguresCase{"lines_that_are_no_json_object",
                    [](const TempDir&, const std::string& path) {
                      write(path, "[bench] a sentence\n" + point + "\n[1,2]\n\"kind\"\n7\n\n" +
                                      caveat + "\n{\"kind\":\n");
                    },
                    {point, caveat}},
        FiguresCase{"objects_without_a_string_kind",
                    [](const TempDir&, const std::string& path) {
                      write(path, R"({"caveat":"client_bound"})"
                                  "\n"
                                  R"({"kind":null})"
                                  "\n"
                                  R"({"kind":3})"
                                  "\n"
                                  R"({"kind":{"name":"engine_point"}})"
                                  "\n" +
                                      point + "\n");
                    },
                    {point}},
        FiguresCase{
            "a_last_line_without_newline",
            [](const TempDir&, const std::string& path) { write(path, point + "\n" + caveat); },
            {point, caveat}},
        FiguresCase{"a_last_line_cut_short",
                    [](const TempDir&, const std::string& path) {
                      write(path, point + "\n" + caveat.substr(0, 20));
                    },
                    {point}},
        FiguresCase{"a_line_at_the_longest_kept",
                    [](const TempDir&, const std::string& path) {
                      write(path, figure_of_size(sweep::figure_line_max_bytes) + "\n" + point);
                    },
                    {figure_of_size(sweep::figure_line_max_bytes), point}},
        FiguresCase{"a_line_one_byte_longer",
                    [](const TempDir&, const std::string& path) {
                      write(path, figure_of_size(sweep::figure_line_max_bytes + 1) + "\n" + point);
                    },
                    {point}},
        // Only the first 4 MiB are read: a line they end inside is not
        // whole, one they end with is.
        FiguresCase{"a_file_larger_than_the_bound_ending_inside_a_line",
                    [](const TempDir&, const std::string& path) {
                      write(path, lines_past_the_bound(999) + point + "\n");
                    },
                    Lines(sweep::figures_max_bytes / 1000, figure_of_size(999))},
        // (The empty first line puts the bound between a line and its newline.)
        FiguresCase{"a_file_larger_than_the_bound_ending_with_a_line",
                    [](const TempDir&, const std::string& path) {
                      write(path, "\n" + lines_past_the_bound(1023) + point + "\n");
                    },
                    Lines(sweep::figures_max_bytes / 1024, figure_of_size(1023))},
        FiguresCase{"no_file", [](const TempDir&, const std::string&) {}, {}},
        // A link in the logs directory must not hand the store another file.
        FiguresCase{"a_symbolic_link_to_a_figures_file",
                    [](const TempDir& dir, const std::string& path) {
                      std::filesystem::create_symlink(dir.write("elsewhere", point + "\n"), path);
                    },
                    {}},
        FiguresCase{"a_fifo",
                    [](const TempDir&, const std::string& path) { ::mkfifo(path.c_str(), 0600); },
                    {}},
        FiguresCase{"a_directory",
                    [](const TempDir&, const std::string& path) {
                      std::filesystem::create_directory(path);
                    },
                    {}}),
    [](const auto& info) { return std::string(info.param.what); });

// An engine's failure message may echo the API key the engine was given:
// it is stored masked, in every form it is looked for in.
TEST(FiguresRead, MasksTheSecretsInKeptLines) {
  TempDir dir;
  const std::string line =
      R"({"concurrency":8,"failed":1,"groups":[{"count":1,"message":"bad key sk-live\/7",)"
      R"("stage":"status","status":401}],"kind":"failures","requests":4,"resent":0})";
  const std::string path = dir.write("1.figures.jsonl", line + "\n");
  const auto kept = sweep::read_figures(path, {"sk-live/7", "sk-live\\/7"});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].find("sk-live"), std::string::npos) << kept[0];
  EXPECT_NE(kept[0].find(R"("message":"bad key ***")"), std::string::npos) << kept[0];
}

}  // namespace
