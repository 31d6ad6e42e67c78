#pragma once
// Reading the engine's Prometheus text page. Only the lines of the known
// families are looked at; everything else on the page is passed over.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine_view/families.hpp"

namespace engine_view {

struct PageFigures {
  std::array<std::optional<double>, figure_count> values{};
  // Series of known families left out: a value that is no finite number, a
  // negative value, a fraction above 1, a broken label set, or a series
  // already seen on the page.
  std::uint32_t unusable_series = 0;

  const std::optional<double>& operator[](Figure f) const { return values[index(f)]; }
  bool any() const;
};

// Series labelled with another model (`model_name` or `model`) than `model`
// belong to another model the engine serves and are left out.
PageFigures read_metrics_page(std::string_view page, std::string_view model);

}  // namespace engine_view
