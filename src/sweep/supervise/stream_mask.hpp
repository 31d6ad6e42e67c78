#pragma once
// Secrets masked in a stream that arrives in pieces: a secret split between
// two reads is still found, because the bytes that could begin one are held
// back until the next piece (or the end) shows whether they do.
#include <string>
#include <string_view>
#include <vector>

namespace sweep {

class StreamMask {
 public:
  explicit StreamMask(std::vector<std::string> secrets);

  // The masked text that can be passed on now.
  std::string add(std::string_view bytes);
  // What was held back, masked: the end of the stream.
  std::string flush();

 private:
  std::vector<std::string> secrets_;
  std::size_t hold_ = 0;  // the longest secret, less one
  std::string pending_;
};

// The secrets of this controller's environment that an engine is given and
// may print: OPENAI_API_KEY, also as JSON escapes it.
std::vector<std::string> environment_secrets();

// `text` with every secret of `secrets` shown as "***".
std::string masked_all(std::string text, const std::vector<std::string>& secrets);

}  // namespace sweep
