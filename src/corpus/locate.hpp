#pragma once
// Where a corpus file is looked for.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corpus {

// BENCH_CORPUS_DIR when it is set and valid UTF-8.
std::optional<std::string> corpus_dir_from_env();

// The candidate directories in order of precedence: the given directory, the
// environment's, the source tree's corpus as built, two paths relative to the
// working directory, and last the corpus installed beside the running program.
std::vector<std::filesystem::path> corpus_candidates(const std::optional<std::string>& corpus_dir,
                                                     const std::optional<std::string>& env_dir);

// The corpus an installed program ships: <dir of exe>/../share/morvane-bench/
// prompt-corpus/bench-v2, the layout `cmake --install` and the .deb make.
std::filesystem::path installed_corpus_dir(const std::filesystem::path& exe);

// The source tree's corpus, reached from the program's directory by the
// relative path `source_from_program` the build compiled in (to src/main):
// the build's own program finds the tree it was built from, an installed one
// a place under its prefix, never the build host's tree.
std::filesystem::path source_tree_corpus_dir(const std::filesystem::path& exe,
                                             const std::filesystem::path& source_from_program);

// The first candidate D for which D / file_name is a regular file; otherwise
// writes the not-found line to standard error.
std::optional<std::filesystem::path> resolve_corpus_dir(
    std::string_view file_name, std::span<const std::filesystem::path> candidates);

// The "[bench] " line naming every place searched for a corpus file that was
// not found; paths are shown with controls escaped.
std::string not_found_line(std::string_view file_name,
                           std::span<const std::filesystem::path> candidates);

}  // namespace corpus
