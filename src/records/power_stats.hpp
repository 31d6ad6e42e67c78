#pragma once
// Mean and peak GPU power over a time window.
#include <optional>

namespace records {

// Both present or both absent.
struct PowerStats {
  std::optional<double> avg_w{};
  std::optional<double> max_w{};
  friend bool operator==(const PowerStats&, const PowerStats&) = default;
};

}  // namespace records
