#pragma once
// Reading the engine's Prometheus text page. Only the lines of the known
// families are looked at; everything else on the page is passed over.
#include <array>
#include <chrono>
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
  // The page was not read to its end within the budget: nothing of it is
  // kept, as a half-read page would give half of each sum.
  bool out_of_time = false;

  const std::optional<double>& operator[](Figure f) const { return values[index(f)]; }
  bool any() const;
};

// Series labelled with another model (`model_name` or `model`) than `model`
// belong to another model the engine serves and are left out. The page is
// read in one pass, in time linear in its length; past `budget` of reading
// (the steady clock looked at every 64 KiB) it is given up as out of time.
PageFigures read_metrics_page(
    std::string_view page, std::string_view model,
    std::chrono::steady_clock::duration budget = std::chrono::steady_clock::duration::max());

}  // namespace engine_view
