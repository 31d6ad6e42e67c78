/*
 * Tests how much of a run's own verdict is believed. parse_verdict refuses a text that names no
 * state or one that a run cannot end in. settle_verdict then weighs a claimed end against the
 * run's result record, which decides the columns and version that are kept and can change the
 * state.
 */
#include "sweep/plan/results_exchange.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct VerdictText {
  const char* what;
  const char* text;
  const char* fault;  // "" when taken
};

class VerdictState : public testing::TestWithParam<VerdictText> {};

TEST_P(VerdictState, IsTakenOnlyWhenARunEndsInIt) {
  auto v = sweep::parse_verdict(GetParam().text);
  // Returning here keeps error() from being read on a verdict that was taken.
  if (std::string(GetParam().fault).empty()) {
    EXPECT_TRUE(v) << v.error();
    return;
  }
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerdictState,
    testing::Values(VerdictText{"ok", R"({"state":"ok"})", ""},
                    VerdictText{"engine_failed", R"({"state":"engine_failed"})", ""},
                    VerdictText{"markup", R"({"state":"<script>"})",
                                "the verdict file names an unknown state \"<script>\""},
                    // A running row would never be run again nor ended.
                    VerdictText{"running", R"({"state":"running"})",
                                "the verdict file names an unknown state \"running\""},
                    VerdictText{"no_state", R"({"columns":"{}"})",
                                "the verdict file names no state"}),
    [](const auto& info) { return std::string(info.param.what); });

struct Settling {
  const char* what;
  const char* state;
  bool has_result;
  const char* state_after;
  const char* columns_after;
};

class SettledVerdict : public testing::TestWithParam<Settling> {};

// The verdict's own columns are never taken: a job could claim any figure
// and set every later recipe's bar with it.
TEST_P(SettledVerdict, TakesColumnsFromTheRunsResultRecordOnly) {
  const auto& c = GetParam();
  sweep::RunEnd claimed;
  // The result is dereferenced unchecked, so each state in the table must be one that
  // parse_run_state knows.
  claimed.state = *sweep::parse_run_state(c.state);
  // 1e308 is close to the largest double, a bar that hardly any real figure could pass. The record
  // below says 3.5, so the source of the settled columns is plain to see.
  claimed.columns = R"({"goodput_rps":1e308})";
  claimed.bench_version = "claimed";
  std::optional<boost::json::object> result;
  if (c.has_result)
    result = boost::json::object{{"event", "result"},
                                 {"bench_version", "1.2"},
                                 {"columns", boost::json::object{{"goodput_rps", 3.5}}}};
  const auto end = sweep::settle_verdict(claimed, result);
  EXPECT_EQ(sweep::to_text(end.state), c.state_after);
  EXPECT_EQ(end.columns, c.columns_after);
  EXPECT_EQ(end.bench_version, c.has_result ? "1.2" : "");
}

// "ok" and "dominated" claim a measured outcome, so without a result record they become "failed".
// "engine_failed" claims no figures and stands without one.
INSTANTIATE_TEST_SUITE_P(
    Table, SettledVerdict,
    testing::Values(Settling{"ok_with_result", "ok", true, "ok", R"({"goodput_rps":3.5})"},
                    Settling{"ok_without_result", "ok", false, "failed", ""},
                    Settling{"dominated_without_result", "dominated", false, "failed", ""},
                    Settling{"engine_failed_keeps_its_state", "engine_failed", false,
                             "engine_failed", ""}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
