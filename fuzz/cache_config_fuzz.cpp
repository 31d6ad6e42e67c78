// The cache-config metric reader against a plain reading of the same rules.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ladder/capacity_estimate.hpp"

namespace {

// The abort is what makes the fuzzer record the input as a crash.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "cache_config_fuzz: %s\n", what);
  std::abort();
}

bool digits(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > start;
}

// Optional sign, digits with an optional fraction, optional exponent.
std::optional<double> decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool whole = digits(s, i);
  bool frac = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac = digits(s, i);
  }
  // A digit is needed on at least one side of the point: "5." and ".5" pass, "." does not.
  if (!whole && !frac) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // An exponent sign needs digits after it, so "1e" and "1e+" are refused.
    if (!digits(s, i)) return std::nullopt;
  }
  // The grammar is checked in full before strtod, which alone would also take "inf", "0x10" or
  // leading blanks and ignore a tail.
  if (i != s.size()) return std::nullopt;
  double v = std::strtod(std::string(s).c_str(), nullptr);
  // "1e999" overflows to infinity; "0" and "-3" are not positive.
  if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
  return v;
}

std::optional<double> label(std::string_view line, std::string_view key) {
  // The character before the key keeps block_size from matching inside a longer label name. A
  // value that is no valid number after the brace does not end the search; the comma form is still
  // tried.
  for (char opening : {'{', ','}) {
    std::string pattern = std::string(1, opening) + std::string(key) + "=\"";
    auto at = line.find(pattern);
    if (at == line.npos) continue;
    auto start = at + pattern.size();
    auto close = line.find('"', start);
    if (close == line.npos) continue;
    if (auto v = decimal(line.substr(start, close - start))) return v;
  }
  return std::nullopt;
}

// The first line with the metric's prefix decides, even if it has neither label.
ladder::CacheConfigInfo reference(std::string_view text) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == text.npos ? std::string_view() : text.substr(nl + 1);
    // A carriage return is dropped only as part of a CRLF, so a last line without a line feed
    // keeps it.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("vllm:cache_config_info"))
      return {label(line, "num_gpu_blocks"), label(line, "block_size")};
  }
  return {};
}

// Equal, or both so close to the smallest positive doubles that two correct
// decimal readers may round them differently.
bool same(std::optional<double> a, std::optional<double> b) {
  // Two missing values are equal too; a missing one never equals a figure.
  if (a == b) return true;
  return a && b && *a < 1e-300 && *b < 1e-300;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = ladder::parse_cache_config_info(text);
  auto want = reference(text);
  for (auto v : {got.num_gpu_blocks, got.block_size})
    if (v) check(std::isfinite(*v) && *v > 0, "a figure that is not finite and positive");
  check(same(got.num_gpu_blocks, want.num_gpu_blocks), "num_gpu_blocks differs");
  check(same(got.block_size, want.block_size), "block_size differs");
  auto kv = ladder::compute_kv_capacity({got.num_gpu_blocks, got.block_size, 32768.0}, 512.0);
  // The flag and the figure must come together: kv_tokens is set exactly when from_kv_blocks is
  // true.
  check(kv.kv_tokens.has_value() == kv.from_kv_blocks, "basis without kv_tokens");
  return 0;
}
