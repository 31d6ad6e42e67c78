#pragma once
// Where a corpus file is looked for.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corpus {

// BENCH_CORPUS_DIR when it is set and valid UTF-8.
std::optional<std::string> corpus_dir_from_env();

// The candidate directories in order of precedence: the given directory, the
// environment's, the source tree's corpus as built, then two paths relative to
// the working directory.
std::vector<std::filesystem::path> corpus_candidates(const std::optional<std::string>& corpus_dir,
                                                     const std::optional<std::string>& env_dir);

}  // namespace corpus
