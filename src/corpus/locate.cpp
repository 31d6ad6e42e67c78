/*
 * Finds the directory that holds a corpus file. corpus_candidates lists the places by precedence
 * without checking that they exist, and resolve_corpus_dir returns the first one holding the file
 * or prints a line naming them all. The environment's directory is passed in as an argument, so
 * the listing itself does not read the variable.
 */
#include "corpus/locate.hpp"

#include <cstdlib>
#include <system_error>

#include "jsonval/json_text.hpp"
#include "protocol/diagnostic_line.hpp"
#include "text/utf8.hpp"

namespace corpus {

std::optional<std::string> corpus_dir_from_env() {
  const char* value = std::getenv("BENCH_CORPUS_DIR");
  if (value == nullptr) return std::nullopt;
  std::string dir(value);
  // A value that is not UTF-8 counts as unset: the search goes on with the other places and no
  // error is reported.
  if (text::first_invalid_utf8(dir)) return std::nullopt;
  return dir;
}

// For /opt/b/bin/prog the path starts with /opt/b/bin/../share; the ".." is left for the file
// system to resolve.
std::filesystem::path installed_corpus_dir(const std::filesystem::path& exe) {
  return exe.parent_path() / "../share/morvane-bench/prompt-corpus/bench-v2";
}

std::filesystem::path source_tree_corpus_dir(const std::filesystem::path& exe,
                                             const std::filesystem::path& source_from_program) {
  // source_from_program has to be relative: an absolute path on the right of "/" would replace the
  // program's directory.
  return exe.parent_path() / source_from_program /
         "../../apps/controller/api/prompt-corpus/bench-v2";
}

std::vector<std::filesystem::path> corpus_candidates(const std::optional<std::string>& corpus_dir,
                                                     const std::optional<std::string>& env_dir) {
  // /proc/self/exe follows the program wherever it was built, installed or
  // unpacked.
  std::error_code ec;
  // If the link cannot be read, ec is set and both places derived from the program are left out.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::vector<std::filesystem::path> candidates;
  if (corpus_dir) candidates.emplace_back(*corpus_dir);
  if (env_dir) candidates.emplace_back(*env_dir);
#ifdef MORVANE_SOURCE_DIR_FROM_PROGRAM
  if (!ec) candidates.push_back(source_tree_corpus_dir(exe, MORVANE_SOURCE_DIR_FROM_PROGRAM));
#endif
  candidates.emplace_back("apps/controller/api/prompt-corpus/bench-v2");
  candidates.emplace_back("prompt-corpus/bench-v2");
  // Last, so an installed program finds its own corpus only when nothing
  // above holds one.
  if (!ec) candidates.push_back(installed_corpus_dir(exe));
  return candidates;
}

std::string not_found_line(std::string_view file_name,
                           std::span<const std::filesystem::path> candidates) {
  std::string line = "[bench] corpus file " + jsonval::escape_controls(file_name) + " not in:";
  if (candidates.empty()) line += " (no place to search)";
  for (std::size_t i = 0; i < candidates.size(); ++i)
    line += (i == 0 ? " " : ", ") + jsonval::escape_controls(candidates[i].string());
  return line;
}

std::optional<std::filesystem::path> resolve_corpus_dir(
    std::string_view file_name, std::span<const std::filesystem::path> candidates) {
  for (const auto& dir : candidates) {
    std::error_code ec;
    // This overload does not throw: a missing or unreadable directory gives false and the search
    // moves on.
    if (std::filesystem::is_regular_file(dir / file_name, ec)) return dir;
  }
  protocol::write_diagnostic(not_found_line(file_name, candidates));
  return std::nullopt;
}

}  // namespace corpus
