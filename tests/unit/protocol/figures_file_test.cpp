#include "protocol/figures_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/secret_mask.hpp"
#include "support/temp_dir.hpp"

namespace protocol {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The path comes from the command line of a program a controller may run
// with more rights than the user who chose it: a link planted there must not
// redirect the writes onto another file.
TEST(FiguresFile, ALinkInItsPlaceIsRefusedAndItsTargetLeftAlone) {
  test_support::TempDir dir;
  const auto target = dir.write("precious.txt", "keep me\n");
  const auto link = dir.path() / "figures.jsonl";
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(open_figures_file(link.string()));
  EXPECT_FALSE(figures_wanted());
  write_figure({{"kind", "caveat"}});
  EXPECT_EQ(contents(target), "keep me\n");
}

TEST(FiguresFile, EachFigureIsOneSortedLineWithSecretsMasked) {
  test_support::TempDir dir;
  const auto path = dir.write("figures.jsonl", "left from an earlier run\n");
  mask_secret("sk-figures-secret");
  ASSERT_TRUE(open_figures_file(path));
  EXPECT_TRUE(figures_wanted());
  write_figure({{"kind", "failures"}, {"concurrency", 8}});
  write_figure({{"message", "bad key sk-figures-secret"}, {"kind", "x"}});
  EXPECT_EQ(contents(path),
            "{\"concurrency\":8,\"kind\":\"failures\"}\n"
            "{\"kind\":\"x\",\"message\":\"bad key ***\"}\n");
}

}  // namespace
}  // namespace protocol
