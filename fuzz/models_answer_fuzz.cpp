// The models answer reader: never crashes, and a length it reports is what
// data[0].max_model_len of a full parse says.
#include <boost/json/parse.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "phases/capacity_phase.hpp"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "models_answer_fuzz: %s\n", what);
  std::abort();
}

// Each step that fails gives nothing, and only the first element counts:
// {"data":[{},{"max_model_len":4096}]} has no length even though its second entry names one.
std::optional<double> reference(std::string_view body) {
  boost::json::error_code ec;
  boost::json::parse_options opt;
  opt.max_depth = 64;  // the reader refuses deeper answers
  auto v = boost::json::parse(body, ec, {}, opt);
  if (ec || !v.is_object()) return std::nullopt;
  const auto* data = v.get_object().if_contains("data");
  if (!data || !data->is_array() || data->get_array().empty()) return std::nullopt;
  const auto* first = data->get_array()[0].if_object();
  if (!first) return std::nullopt;
  const auto* len = first->if_contains("max_model_len");
  // A quoted "4096" is a string and gives nothing; integers and fractions both pass and are
  // compared as double.
  if (!len || !len->is_number()) return std::nullopt;
  double d = len->to_number<double>();
  // Zero and negative lengths count as absent, the same range the target demands of the reader's
  // own result.
  if (!std::isfinite(d) || !(d > 0)) return std::nullopt;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto got = phases::parse_max_model_len(body);
  if (got) check(std::isfinite(*got) && *got > 0, "length not finite and positive");
  // Two empty optionals compare equal, so this also fails when just one side finds a length.
  check(got == reference(body), "differs from a full parse");
  return 0;
}
