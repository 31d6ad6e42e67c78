#include "protocol/secret_mask.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace protocol {
namespace {

struct Secrets {
  std::mutex mutex;
  std::vector<std::string> list;
};

Secrets& secrets() {
  static Secrets s;
  return s;
}

constexpr std::string_view mask = "***";

}  // namespace

void mask_secret(std::string secret) {
  if (secret.empty()) return;
  // Records and quoted stderr text escape '"' and '\' with a backslash; a
  // secret holding them must be found in that form too.
  std::string escaped;
  for (char c : secret) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  std::lock_guard lock(secrets().mutex);
  if (escaped != secret) secrets().list.push_back(std::move(escaped));
  secrets().list.push_back(std::move(secret));
}

std::string masked(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + mask.size()))
    text.replace(at, secret.size(), mask);
  return text;
}

std::string masked(std::string text) {
  std::lock_guard lock(secrets().mutex);
  for (const auto& secret : secrets().list) text = masked(std::move(text), secret);
  return text;
}

}  // namespace protocol
