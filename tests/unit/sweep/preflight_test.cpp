/*
 * Tests the checks that can refuse a sweep: its own job, its log directory and its harness
 * program. The job check needs both the parsed sweep and its expanded recipes, so a helper runs
 * the three steps in order. The other checks are run against real paths.
 */
#include "sweep/supervise/preflight.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

// Both arguments are pasted in as raw JSON. They must parse and expand, because the results of
// both steps are dereferenced for the check.
std::expected<void, std::string> checked(const std::string& job, const std::string& recipes) {
  auto s = sweep::parse_sweep(
      R"({"name":"n","engine":{"command":["e"]},"job":)" + job + R"(,"recipes":)" + recipes + "}",
      "s.json");
  EXPECT_TRUE(s) << s.error();
  auto r = sweep::expand_recipes(*s);
  EXPECT_TRUE(r) << r.error();
  return sweep::check_sweep_job(*s, *r);
}

// Only a fault of the sweep's own job stops the sweep; one that a recipe's
// overrides make is that recipe's verdict, and a job completed by every
// recipe is no fault.
TEST(Preflight, OnlyAFaultOfTheSweepsOwnJobRefusesTheSweep) {
  struct Case {
    const char* what;
    const char* job;
    const char* recipes;
    const char* refusal;  // "" when the sweep goes on
  };
  // In kept_by_one recipe "a" replaces the bad profile, so the refusal names "b", the first recipe
  // that still has the sweep's value. In the last case the sweep's job lacks a model, but each
  // recipe adds one.
  const Case cases[] = {
      {"sweep_job_bad", R"({"model":"m","profile":"huge"})", R"([{"name":"a"},{"name":"b"}])",
       "the sweep's job is invalid: unknown profile 'huge', in recipe \"a\" and every other "
       "recipe that keeps it"},
      {"kept_by_one", R"({"model":"m","profile":"huge"})",
       R"([{"name":"a","job":{"profile":"balanced"}},{"name":"b"}])",
       "the sweep's job is invalid: unknown profile 'huge', in recipe \"b\" and every other "
       "recipe that keeps it"},
      {"recipe_override_bad", R"({"model":"m","profile":"balanced"})",
       R"([{"name":"a"},{"name":"b","job":{"profile":"huge"}}])", ""},
      {"completed_by_every_recipe", R"({"profile":"balanced"})",
       R"([{"name":"a","job":{"model":"m"}},{"name":"b","job":{"model":"m2"}}])", ""},
  };
  for (const auto& c : cases) {
    const auto r = checked(c.job, c.recipes);
    // An empty refusal string means the check must pass; otherwise the whole text is compared.
    if (*c.refusal) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.refusal) << c.what;
    } else {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    }
  }
}

// A check that passes also creates the directory, which is why it is looked for afterwards. A
// plain file at that path is left to be refused.
TEST(Preflight, TheEngineLogDirectoryIsMadeOrRefusedWhenItIsAFile) {
  test_support::TempDir dir;
  const auto made = dir.path() / "s.db.logs";
  EXPECT_TRUE(sweep::check_log_dir(made.string()));
  EXPECT_TRUE(std::filesystem::is_directory(made));
  const std::string file = dir.write("t.db.logs", "not a directory\n");
  const auto refused = sweep::check_log_dir(file);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(file + " is not a directory"), std::string::npos)
      << refused.error();
}

TEST(Preflight, AHarnessThatCannotRunIsRefused) {
  const auto r = sweep::check_harness("/nonexistent/morvane-bench");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "cannot run the harness /nonexistent/morvane-bench: No such file or directory");
  // The counterpart to the missing path: a program that exists and can be executed passes.
  EXPECT_TRUE(sweep::check_harness("/bin/sh"));
}

}  // namespace
