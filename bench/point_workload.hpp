#pragma once
// What both clients of the point benchmarks send: 1000 distinct prompts of
// the balanced profile, 256 output tokens each.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corpus/corpus.hpp"

namespace bench {

inline constexpr std::uint32_t kTokensPerRequest = 256;

std::unique_ptr<corpus::Corpus> point_corpus();

// The harness's request bodies for a point of `prompts` requests, as whole
// HTTP requests for the reference reader.
std::vector<std::string> reference_requests(const corpus::Corpus& corpus,
                                            const std::string& base_url, std::uint32_t prompts);

}  // namespace bench
