/*
 * Finds the engine's cache figures in a metrics text and works out capacities from them.
 * parse_cache_config_info picks one line and reads two labels from it, each absent if it does not
 * parse; compute_kv_capacity takes such figures through its inputs and fills in only what they
 * allow.
 */
#include "ladder/capacity_estimate.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "suite/v2/suite.hpp"

namespace ladder {

namespace {

// A decimal number with optional sign, fraction and exponent, nothing else;
// accepted only when finite and above zero.
std::optional<double> positive_number(std::string_view text) {
  // std::from_chars does not accept a leading '+', so one is removed first.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole text must be consumed, so "12x" is refused rather than read as 12.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // from_chars also parses "inf" and "nan", which this turns away.
  if (!std::isfinite(value) || !(value > 0.0)) return std::nullopt;
  return value;
}

// A label counts only at the start of the label set or after a comma, so a
// longer name that merely ends in `key` is not taken for it.
std::optional<double> read_label(std::string_view line, std::string_view key) {
  // In {num_gpu_blocks="100",block_size="16"} the first label matches with '{' and the second with
  // ','. A match whose value is unusable does not end the search.
  for (char opening : {'{', ','}) {
    std::string pattern(1, opening);
    pattern += key;
    pattern += "=\"";
    auto at = line.find(pattern);
    if (at == std::string_view::npos) continue;
    auto start = at + pattern.size();
    auto close = line.find('"', start);
    if (close == std::string_view::npos) continue;
    if (auto v = positive_number(line.substr(start, close - start))) return v;
  }
  return std::nullopt;
}

std::optional<std::string_view> cache_info_line(std::string_view text) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is still examined; clearing `text` then ends the loop.
    if (nl == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (line.starts_with(suite::v2::capacity_metric_cache_info) && !line.starts_with('#'))
      return line;
  }
  return std::nullopt;
}

}  // namespace

CacheConfigInfo parse_cache_config_info(std::string_view text) {
  auto line = cache_info_line(text);
  if (!line) return {};
  return {read_label(*line, "num_gpu_blocks"), read_label(*line, "block_size")};
}

records::KvCapacity compute_kv_capacity(const records::CapacityInputs& inputs,
                                        std::optional<double> per_request) {
  records::KvCapacity out;
  out.inputs = inputs;
  const auto& blocks = inputs.num_gpu_blocks;
  const auto& size = inputs.block_size;
  // Without both figures the result carries the inputs and no derived value.
  if (!blocks || !size || !(*blocks > 0.0) || !(*size > 0.0)) return out;
  double tokens = *blocks * *size;
  out.kv_tokens = tokens;
  out.from_kv_blocks = true;
  // Rounded down because a partial sequence does not fit: 1000 blocks of 16 are 16000 tokens,
  // which hold 3 sequences of 4096. An absent or zero length leaves the field unset.
  if (inputs.max_model_len && *inputs.max_model_len > 0.0)
    out.kv_capacity = std::floor(tokens / *inputs.max_model_len);
  if (per_request && *per_request > 0.0) out.seats_at_profile = std::floor(tokens / *per_request);
  return out;
}

}  // namespace ladder
