#pragma once
// Loading a run's prompt corpus: finding the profile's file, reading its
// prompts, tagging the sessions and fingerprinting the whole.
#include <optional>
#include <string>

#include "corpus/corpus.hpp"
#include "error/bench_error.hpp"
#include "suite/v2/suite.hpp"

namespace corpus {

// Loads the profile's corpus file from the first candidate directory that holds it.
error::Result<Corpus> load(suite::v2::LoadProfile profile,
                           std::optional<suite::v2::Objective> objective,
                           const std::optional<std::string>& corpus_dir);

}  // namespace corpus
