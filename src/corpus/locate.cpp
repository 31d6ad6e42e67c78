#include "corpus/locate.hpp"

#include <cstdlib>
#include <system_error>

#include "corpus/corpus.hpp"
#include "text/utf8.hpp"

namespace corpus {

std::optional<std::string> corpus_dir_from_env() {
  const char* value = std::getenv("BENCH_CORPUS_DIR");
  if (value == nullptr) return std::nullopt;
  std::string dir(value);
  if (text::first_invalid_utf8(dir)) return std::nullopt;
  return dir;
}

std::vector<std::filesystem::path> corpus_candidates(const std::optional<std::string>& corpus_dir,
                                                     const std::optional<std::string>& env_dir) {
  std::vector<std::filesystem::path> candidates;
  if (corpus_dir) candidates.emplace_back(*corpus_dir);
  if (env_dir) candidates.emplace_back(*env_dir);
#ifdef MORVANE_SOURCE_DIR
  candidates.push_back(std::filesystem::path(MORVANE_SOURCE_DIR) /
                       "../../apps/controller/api/prompt-corpus/bench-v2");
#endif
  candidates.emplace_back("apps/controller/api/prompt-corpus/bench-v2");
  candidates.emplace_back("prompt-corpus/bench-v2");
  return candidates;
}

std::optional<std::filesystem::path> resolve_corpus_dir(
    std::string_view file_name, std::span<const std::filesystem::path> candidates) {
  for (const auto& dir : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / file_name, ec)) return dir;
  }
  return std::nullopt;
}

}  // namespace corpus
