// The engine's metrics page reader on arbitrary pages: every figure it keeps
// is a finite, non-negative number (a fraction at most 1), and a page read
// twice gives the same figures.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine_view/metrics_page.hpp"
#include "engine_view/point_view.hpp"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "metrics_page_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  const auto got = engine_view::read_metrics_page(page, "sim-model");
  for (std::size_t i = 0; i < engine_view::figure_count; ++i) {
    const auto& v = got.values[i];
    if (!v) continue;
    check(std::isfinite(*v) && *v >= 0, "a figure that is not finite and non-negative");
    if (engine_view::kind_of(static_cast<engine_view::Figure>(i)) == engine_view::Kind::fraction)
      check(*v <= 1, "a fraction above 1");
  }
  const auto again = engine_view::read_metrics_page(page, "sim-model");
  check(again.values == got.values && again.unusable_series == got.unusable_series,
        "a second reading differs");
  const engine_view::PageReading readings[] = {{got, false}, {again, true}, {got, false}};
  const auto view = engine_view::reduce_pages(readings, 0);
  if (view.generated_tokens) check(*view.generated_tokens == 0, "a delta over one page");
  return 0;
}
