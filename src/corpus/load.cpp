/*
 * Builds a Corpus from a profile's file. load forms the file name, has a directory picked from the
 * candidates and hands the path to load_from, which reads the text, parses the prompts, adds
 * sessions and perhaps sampled output lengths, and hashes them into the version text. Failures
 * come back in the Result, running out of memory among them.
 */
#include "corpus/load.hpp"

#include <filesystem>
#include <new>
#include <system_error>

#include "corpus/corpus_file.hpp"
#include "corpus/fingerprint.hpp"
#include "corpus/locate.hpp"
#include "suite/v2/rng.hpp"

namespace corpus {
namespace {

using error::BenchError;
namespace v2 = suite::v2;

error::Result<Corpus> load_from(v2::LoadProfile profile, std::optional<v2::Objective> objective,
                                const std::filesystem::path& path) {
  auto text = read_corpus_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto image = v2::image_spec(profile);
  auto texts = collect_prompts(*text, path.string(), image, v2::corpus_conversations);
  if (!texts) return std::unexpected(std::move(texts.error()));
  // The prompts are strings of their own, so the raw text can go now; otherwise both would stay in
  // memory until the return.
  text->clear();
  text->shrink_to_fit();

  std::vector<SessionPrompt> sessions = session_prompts(texts->size());
  // Without an objective nothing is sampled: output_lens stays empty and the hash leaves its
  // section out.
  const bool sampled =
      objective && v2::policy(*objective).output_len == v2::OutputLenPolicy::Sampled;
  std::optional<std::vector<std::uint32_t>> output_lens;
  if (sampled)
    output_lens = v2::rng::sample_output_lens(profile, v2::suite_seed, v2::corpus_conversations);
  // Must come before the return below, whose moves empty the texts, sessions and lengths hashed
  // here.
  std::string version = version_text(
      profile, sampled, corpus_hash16_with_images(sessions, *texts, output_lens, image));

  // Corpus holds an atomic and cannot move, so it is built in place.
  return error::Result<Corpus>(std::in_place, std::move(version), std::move(*texts),
                               std::move(sessions), std::move(output_lens), image, std::uint64_t{0},
                               sampled, profile);
}

}  // namespace

error::Result<Corpus> load(v2::LoadProfile profile, std::optional<v2::Objective> objective,
                           const std::optional<std::string>& corpus_dir) {
  const std::string file_name = std::string(v2::to_string(profile)) + ".jsonl";
  const auto candidates = corpus_candidates(corpus_dir, corpus_dir_from_env());
  // A given corpus_dir that lacks the file is no error: the search falls through to the next
  // candidate. On failure the places searched have already been written to standard error.
  const auto dir = resolve_corpus_dir(file_name, candidates);
  if (!dir)
    return std::unexpected(BenchError::corpus("no " + std::string(v2::to_string(profile)) +
                                              ".jsonl found in any corpus dir"));
  const std::filesystem::path path = *dir / file_name;
  try {
    return load_from(profile, objective, path);
  } catch (const std::bad_alloc&) {
    // A corpus too large for memory is a corpus error, not a crash.
    return std::unexpected(BenchError::corpus("read " + path.string() + ": " +
                                              std::system_category().message(ENOMEM)));
  }
}

}  // namespace corpus
