/*
 * Checks how two runs are compared column by column: compare_columns takes two JSON objects and
 * gives a kind and, where one exists, a relative difference for each column, plus one noise level
 * taken from cv_primary. The hand-written objects hold just the columns a case is about, and
 * results are looked up by key. The last test takes two recorded runs through read_run and checks
 * the plain-text table made from them.
 */
#include "report/compare.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>
#include <vector>

#include "unit/report/recorded_run.hpp"

namespace report {
namespace {

// Malformed text makes the parse throw, so a typo in a case fails the test. Returning by value
// keeps the object after the parsed temporary is gone.
boost::json::object columns(const char* text) { return boost::json::parse(text).as_object(); }

// The reference points into `c.columns`, so the Comparison must outlive it; callers keep it in a
// named variable.
const ColumnDiff& find(const Comparison& c, std::string_view key) {
  for (const auto& d : c.columns)
    if (d.key == key) return d;
  // Throwing names the missing column in the failure, where a null result would have to be checked
  // by each caller.
  throw std::runtime_error("no column " + std::string(key));
}

struct DiffCase {
  const char* name;
  const char* a;
  const char* b;
  const char* key;
  DiffKind kind;
  // Signed and relative to run A: 10.0 to 9.6 is -0.4 / 10.0 = -0.04. It is empty when A is 0 and
  // B is not, when a side is null, and for strings.
  std::optional<double> rel;
};

TEST(CompareColumns, NoiseIsTheLargerSpreadOfTheTwoRuns) {
  // The larger cv_primary is the noise level: with 0.05 and 0.01, a change from 10.0 to 10.4
  // (0.04) is within noise whichever run has the 0.05, and a change to 11.0 (0.1) is not. Without
  // a cv_primary even 0.001 counts as a difference.
  const std::vector<DiffCase> cases = {
      {"equal", R"({"goodput_rps":10.0})", R"({"goodput_rps":10.0})", "goodput_rps", DiffKind::Same,
       0.0},
      {"below A's spread", R"({"goodput_rps":10.0,"cv_primary":0.05})",
       R"({"goodput_rps":10.4,"cv_primary":0.01})", "goodput_rps", DiffKind::WithinNoise, 0.04},
      {"below B's spread only", R"({"goodput_rps":10.0,"cv_primary":0.01})",
       R"({"goodput_rps":9.6,"cv_primary":0.05})", "goodput_rps", DiffKind::WithinNoise, -0.04},
      {"spread from one run, other null", R"({"goodput_rps":10.0,"cv_primary":null})",
       R"({"goodput_rps":10.4,"cv_primary":0.05})", "goodput_rps", DiffKind::WithinNoise, 0.04},
      {"beyond the spread", R"({"goodput_rps":10.0,"cv_primary":0.05})",
       R"({"goodput_rps":11.0,"cv_primary":0.05})", "goodput_rps", DiffKind::Differs, 0.1},
      {"no spread known", R"({"goodput_rps":10.0})", R"({"goodput_rps":10.01})", "goodput_rps",
       DiffKind::Differs, 0.001},
      {"from zero", R"({"c_slo_max":0,"cv_primary":0.5})", R"({"c_slo_max":4,"cv_primary":0.5})",
       "c_slo_max", DiffKind::Differs, std::nullopt},
      {"number against null", R"({"avg_power_w":300.0})", R"({"avg_power_w":null})", "avg_power_w",
       DiffKind::OneSided, std::nullopt},
      {"both null", R"({"pruned_rung":null})", R"({"pruned_rung":null})", "pruned_rung",
       DiffKind::Same, std::nullopt},
      {"different strings", R"({"pruned_bar_metric":"goodput_rps"})",
       R"({"pruned_bar_metric":"tokens_per_sec_multi"})", "pruned_bar_metric", DiffKind::Differs,
       std::nullopt},
      {"same strings", R"({"slo_version":"ttft1000-itl50-p99"})",
       R"({"slo_version":"ttft1000-itl50-p99"})", "slo_version", DiffKind::Same, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto cmp = compare_columns(columns(c.a), columns(c.b));
    // The objects name one or two columns, yet the comparison lists 24, so columns absent from
    // both runs are listed as well.
    ASSERT_EQ(cmp.columns.size(), 24u);
    const auto& d = find(cmp, c.key);
    EXPECT_EQ(d.kind, c.kind) << c.name;
    // Presence is checked first, so the values are read only when both exist.
    EXPECT_EQ(d.rel_diff.has_value(), c.rel.has_value()) << c.name;
    if (d.rel_diff && c.rel) {
      // 10.4 has no exact binary form, so the quotient needs a tolerance.
      EXPECT_NEAR(*d.rel_diff, *c.rel, 1e-12) << c.name;
    }
  }
}

// (10 - 8) / 8 is exactly 0.25 in binary, as is the spread, so this sits right on the boundary: a
// change must be strictly below the noise level to be excused.
TEST(CompareColumns, DifferenceEqualToTheSpreadIsNotNoise) {
  const auto cmp = compare_columns(columns(R"({"goodput_rps":8.0,"cv_primary":0.25})"),
                                   columns(R"({"goodput_rps":10.0,"cv_primary":0.0})"));
  EXPECT_EQ(find(cmp, "goodput_rps").kind, DiffKind::Differs);
  EXPECT_EQ(cmp.noise, 0.25);
}

// A rate run's own columns are compared when either run has them, and only then.
TEST(CompareColumns, RateColumnsWhenEitherRunHasThem) {
  // Skips the 24 columns that are there for any run, leaving the rate columns that follow them.
  const auto keys = [](const Comparison& c) {
    std::string out;
    for (std::size_t i = 24; i < c.columns.size(); ++i) out += c.columns[i].key + " ";
    return out;
  };
  const auto closed = columns(R"({"goodput_rps":8.0})");
  const auto rate = columns(R"({"max_rate_slo_rps":12,"saturation_rps":null})");
  EXPECT_EQ(keys(compare_columns(closed, closed)), "");
  // saturation_rps is null in the rate run and missing from the other, and is still listed: having
  // the key is enough.
  EXPECT_EQ(keys(compare_columns(closed, rate)), "max_rate_slo_rps saturation_rps ");
  const auto both = compare_columns(columns(R"({"max_rate_slo_rps":10,"saturation_rps":8})"), rate);
  EXPECT_EQ(find(both, "max_rate_slo_rps").kind, DiffKind::Differs);
  // (12 - 10) / 10 = 0.2, measured from the first run.
  EXPECT_EQ(find(both, "max_rate_slo_rps").rel_diff, 0.2);
  EXPECT_EQ(find(both, "saturation_rps").kind, DiffKind::OneSided);
}

TEST(ComparisonText, TwoRecordedRuns) {
  const auto a = read_run(report_test::recorded_text(report_test::kServingRun));
  const auto b = read_run(report_test::recorded_text(report_test::kFastRun));
  // Both results are dereferenced below, so a recording without one must stop the test here.
  ASSERT_TRUE(a.result && b.result);
  const auto text = comparison_text(*a.result, "slow.jsonl", *b.result, "fast.jsonl");
  EXPECT_NE(text.find("noise: differences below 8.79% (the larger cv_primary) are within noise\n"),
            std::string::npos);
  // Whole rows are matched, padding included, so a change of column width fails here. c_slo_max
  // going from 7 to 8 is 1 / 7 = 14.29%; for 0 against 0 the percentage is a dash, as there is
  // nothing to divide by.
  for (const char* row : {
           "kv_capacity                             13                  13           0      +0.00% "
           " same\n",
           "avg_power_w                            400                null           -           - "
           " one side only\n",
           "c_slo_max                                7                   8          +1     +14.29% "
           " differs\n",
           "error_rate_max                           0                   0           0           - "
           " same\n",
       })
    EXPECT_NE(text.find(row), std::string::npos) << row << text;
  EXPECT_EQ(text.find("bench_version differs"), std::string::npos);
}

}  // namespace
}  // namespace report
