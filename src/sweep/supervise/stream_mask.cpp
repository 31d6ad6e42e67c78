/*
 * Pieces are appended to a pending buffer, masked there, and released except for a tail long
 * enough to hold an unfinished secret; flush() then masks and releases that tail when the stream
 * ends.
 */
#include "sweep/supervise/stream_mask.hpp"

#include <algorithm>
#include <cstdlib>

#include "protocol/secret_mask.hpp"

namespace sweep {

StreamMask::StreamMask(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
  std::erase_if(secrets_, [](const std::string& s) { return s.empty(); });
  // Empty secrets are gone by now, so size() - 1 cannot wrap round.
  for (const auto& s : secrets_) hold_ = std::max(hold_, s.size() - 1);
}

std::string StreamMask::add(std::string_view bytes) {
  pending_.append(bytes);
  pending_ = masked_all(std::move(pending_), secrets_);
  const std::size_t ready = pending_.size() > hold_ ? pending_.size() - hold_ : 0;
  std::string out = pending_.substr(0, ready);
  pending_.erase(0, ready);
  return out;
}

std::string StreamMask::flush() {
  std::string out = masked_all(std::move(pending_), secrets_);
  pending_.clear();
  return out;
}

std::vector<std::string> environment_secrets() {
  std::vector<std::string> out;
  const char* key = std::getenv("OPENAI_API_KEY");
  if (key == nullptr || *key == '\0') return out;
  const std::string secret(key);
  std::string escaped;
  for (char c : secret) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  // The escaped form goes first: for a key starting with a quote it contains the raw form, and
  // masking that first would leave a stray backslash.
  if (escaped != secret) out.push_back(escaped);
  out.push_back(secret);
  return out;
}

std::string masked_all(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) text = protocol::masked(std::move(text), s);
  return text;
}

}  // namespace sweep
