/*
 * Pins down where the corpus is looked for and what is reported when it is not found. Two
 * directories are derived from the program's own path, one for an installed program and one for a
 * source tree; the candidate list then puts explicit choices first and the installed directory
 * last.
 */
#include "corpus/locate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corpus {
namespace {

namespace fs = std::filesystem;

// Paths are normalised before comparing because fs::path equality works on elements and does not
// resolve "..".
TEST(CorpusLocate, InstalledCorpusSitsUnderShareBesideTheProgram) {
  EXPECT_EQ(installed_corpus_dir("/usr/bin/morvane-bench").lexically_normal(),
            fs::path("/usr/share/morvane-bench/prompt-corpus/bench-v2"));
  EXPECT_EQ(installed_corpus_dir("/tmp/root/usr/bin/morvane-bench").lexically_normal(),
            fs::path("/tmp/root/usr/share/morvane-bench/prompt-corpus/bench-v2"));
}

// The source tree is found from the program: the build's program reaches
// its tree, an installed one stays under its own prefix.
TEST(CorpusLocate, SourceTreeCorpusIsFoundFromTheProgram) {
  // From /src/repo/build, "../src/main" leads to /src/repo/src/main, and the expected tree starts
  // two levels above that.
  EXPECT_EQ(
      source_tree_corpus_dir("/src/repo/build/morvane-bench", "../src/main").lexically_normal(),
      fs::path("/src/repo/apps/controller/api/prompt-corpus/bench-v2"));
  EXPECT_EQ(source_tree_corpus_dir("/usr/bin/morvane-bench", "../src/main").lexically_normal(),
            fs::path("/usr/apps/controller/api/prompt-corpus/bench-v2"));
}

TEST(CorpusLocate, InstalledPlaceComesAfterEveryOtherPlace) {
  const auto with_both = corpus_candidates("given", "from-env");
  // Guards the indexing below, from both ends of the list.
  ASSERT_GE(with_both.size(), 5u);
  EXPECT_EQ(with_both[0], fs::path("given"));
  EXPECT_EQ(with_both[1], fs::path("from-env"));
  EXPECT_EQ(with_both[with_both.size() - 2], fs::path("prompt-corpus/bench-v2"));
  EXPECT_EQ(with_both.back(), installed_corpus_dir(fs::read_symlink("/proc/self/exe")));
  // An absent argument or environment value adds no entry, so leaving out both shortens the list
  // by exactly two.
  EXPECT_EQ(corpus_candidates(std::nullopt, std::nullopt).size(), with_both.size() - 2);
}

// Control characters in a path are written as escapes, so a newline cannot split the message and
// an escape sequence does not reach the terminal.
TEST(CorpusLocate, NotFoundLineNamesEveryPlaceOnOneLine) {
  struct Case {
    const char* name;
    std::vector<fs::path> candidates;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"places in order", {"a", "/b/c"}, "[bench] corpus file balanced.jsonl not in: a, /b/c"},
      {"none", {}, "[bench] corpus file balanced.jsonl not in: (no place to search)"},
      {"controls escaped",
       {"x\ny\x1b[2J"},
       "[bench] corpus file balanced.jsonl not in: x\\ny\\u001b[2J"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(not_found_line("balanced.jsonl", c.candidates), c.want) << c.name;
}

}  // namespace
}  // namespace corpus
