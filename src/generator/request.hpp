#pragma once
// The URL and JSON body of one streamed completion request. Bodies are built
// as values ahead of time and rendered only when sent.
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "corpus/corpus.hpp"
#include "error/bench_error.hpp"

namespace generator {

struct PreparedRequest {
  std::string url;
  boost::json::value body;
  std::uint32_t max_tokens;
};

// "/v1/completions" with `prompt` for profiles without images; for the vision
// profile "/v1/chat/completions" with one user message carrying the prompt and
// the corpus's next images. Fails only when an image cannot be made.
error::Result<PreparedRequest> request(const corpus::Corpus& corpus, std::string_view base_url,
                                       std::string_view model, std::string_view prompt,
                                       std::uint32_t max_tokens);

}  // namespace generator
