#pragma once
// Reading one corpus file: the whole text, then its prompts and image checks.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/bench_error.hpp"
#include "suite/v2/suite.hpp"

namespace corpus {

// The whole file as UTF-8 text; "read {path}: {description}" on failure.
error::Result<std::string> read_corpus_text(const std::filesystem::path& path);

// The prompts of the file's records in order. `path` only names the file in
// messages; `expected_image` is the profile's `ImageSpec` that every
// record's declaration must match.
error::Result<std::vector<std::string>> collect_prompts(
    std::string_view text, std::string_view path,
    const std::optional<suite::v2::ImageSpec>& expected_image);

}  // namespace corpus
