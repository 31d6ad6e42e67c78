#pragma once
// Two runs' result columns side by side. A difference is called noise when
// it is relatively smaller than the spread either run showed between its own
// repeats (its cv_primary).
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/run_model.hpp"

namespace report {

enum class DiffKind {
  Same,         // equal values (or both null)
  WithinNoise,  // |B - A| / |A| below the noise threshold
  Differs,
  OneSided,  // a number on one side only
};

struct ColumnDiff {
  std::string key;
  std::optional<double> a;
  std::optional<double> b;
  std::optional<double> abs_diff;  // B - A
  std::optional<double> rel_diff;  // (B - A) / |A|; absent when A is 0
  DiffKind kind = DiffKind::Same;
};

struct Comparison {
  std::optional<double> noise;      // the larger cv_primary of the two runs
  std::vector<ColumnDiff> columns;  // the 24 columns, in report order, then a rate run's own
};

Comparison compare_columns(const boost::json::object& a, const boost::json::object& b);

std::string comparison_text(const ResultRecord& a, std::string_view name_a, const ResultRecord& b,
                            std::string_view name_b);

}  // namespace report
