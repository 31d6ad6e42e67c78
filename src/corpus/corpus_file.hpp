#pragma once
// Reading one corpus file: the whole text, then its prompts and image checks.
#include <boost/json/string.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/bench_error.hpp"
#include "suite/v2/suite.hpp"

namespace corpus {

// A corpus file above this size is refused: the largest profile's file is a
// few megabytes, and the whole text is held in memory.
inline constexpr std::uint64_t max_corpus_bytes = std::uint64_t{256} << 20;

// The whole file as UTF-8 text; "read {path}: {description}" on failure,
// among them a file over max_corpus_bytes.
error::Result<std::string> read_corpus_text(const std::filesystem::path& path);

// The prompts of the file's records in order, the first `keep` of them (the
// records after those are still checked). `path` only names the file in
// messages; `expected_image` is the profile's `ImageSpec` that every
// record's declaration must match. The prompts are the parsed strings
// themselves, never copied, so a large prompt is held once more than the
// file at most.
error::Result<std::vector<boost::json::string>> collect_prompts(
    std::string_view text, std::string_view path,
    const std::optional<suite::v2::ImageSpec>& expected_image,
    std::size_t keep = static_cast<std::size_t>(-1));

}  // namespace corpus
