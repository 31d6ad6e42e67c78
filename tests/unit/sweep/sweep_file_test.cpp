/*
 * Checks how a sweep's JSON text becomes a sweep, or a fault naming what is wrong and where.
 * parse_sweep takes the text and the path it came from; the tests pass both directly, and the path
 * serves to place the store. The first tests read good files and their defaults, a table of bad
 * files then pins whole messages with their line and column, and a last table pins the limit on
 * how many recipes a sweep may make.
 */
#include "sweep/plan/sweep_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The margin of 0.2 differs from the default of 0.1, so a margin that was never read would show in
// the test below.
constexpr const char* good = R"({"name": "flags",
 "engine": {"command": ["vllm", "serve", "{model}", "--port", "{port}"],
            "env": {"CUDA_VISIBLE_DEVICES": "{gpus}"}, "readyTimeoutS": 900, "stopGraceS": 30},
 "job": {"model": "m", "profile": "balanced", "objective": "serving", "gpuIds": [0]},
 "recipes": [{"name": "default", "params": {"max_num_seqs": 256}}],
 "matrix": {"max_num_seqs": [64, 128]},
 "pruning": {"margin": 0.2},
 "runner": {"kind": "local"}})";

TEST(SweepFile, ReadsEveryPartAndPlacesTheStoreBesideTheFile) {
  auto s = sweep::parse_sweep(good, "/data/sweeps/flags.json");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->name, "flags");
  EXPECT_EQ(s->engine.command.size(), 5u);
  EXPECT_EQ(s->engine.env.at(0).first, "CUDA_VISIBLE_DEVICES");
  EXPECT_EQ(s->engine.ready_timeout_s, 900);
  EXPECT_EQ(s->recipes.at(0).name, "default");
  EXPECT_EQ(s->matrix.at(0).second.size(), 2u);
  EXPECT_DOUBLE_EQ(s->margin, 0.2);
  EXPECT_EQ(s->store, "/data/sweeps/flags.db");
}

// An open-loop load is the job's, like its objective: a recipe may set it.
TEST(SweepFile, AJobMayCarryALoad) {
  auto s = sweep::parse_sweep(
      R"({"name":"n","engine":{"command":["e"]},
          "job":{"model":"m","profile":"balanced","load":{"rates":"auto"}},
          "recipes":[{"name":"a","job":{"load":{"arrival":"constant","rates":[1,2]}}}]})",
      "dir/n.json");
  ASSERT_TRUE(s) << s.error();
}

TEST(SweepFile, DefaultsTheMarginToTheSuitesAndResolvesANamedStore) {
  // With no pruning part the margin is 0.1. A named store is taken relative to the sweep file's
  // directory and then tidied: dir/n.json with ../db/x.db gives dir/../db/x.db, which is db/x.db.
  auto s = sweep::parse_sweep(
      R"({"name":"n","engine":{"command":["e"]},"job":{"model":"m","profile":"balanced"},
          "recipes":[{"name":"a"}],"store":"../db/x.db"})",
      "dir/n.json");
  ASSERT_TRUE(s) << s.error();
  EXPECT_DOUBLE_EQ(s->margin, 0.1);
  EXPECT_EQ(s->store, "db/x.db");
  EXPECT_EQ(s->engine.stop_grace_s, 30);
}

struct BadFile {
  const char* what;
  const char* text;
  const char* message;  // the whole fault, position included
};

class BadSweepFile : public testing::TestWithParam<BadFile> {};

TEST_P(BadSweepFile, IsRefusedNamingTheFaultAndWhere) {
  // The faults do not carry the path s.json, only the position in the text.
  auto s = sweep::parse_sweep(GetParam().text, "s.json");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), GetParam().message);
}

// The parts a sweep needs besides its recipes, without the outer braces, so that a case can add
// keys after it. It is a macro because only literals join at compile time. Its 78 characters fill
// columns 2 to 79, so a change of its length shifts the columns expected of the cases built on it.
#define HEAD R"("name":"n","engine":{"command":["e"]},"job":{"model":"m","profile":"balanced"})"

// A column is where the reader stood when it saw the fault. A key or string is faulted at its
// closing quote, and a missing member at the closing brace of the object that lacks it. A number
// ends only at the character after it: in zero_ready_timeout the 0 is at column 55 and the fault
// at 56. Faults come in reading order, so duplicate_key is told of its second name, not of its
// missing engine. 1e999 is valid JSON but beyond the range of a double.
INSTANTIATE_TEST_SUITE_P(
    Table, BadSweepFile,
    testing::Values(
        BadFile{"not_json", "{\"name\": }", "syntax error at line 1 column 10"},
        BadFile{"trailing_text", "{} x", "unexpected text after the JSON value at line 1 column 4"},
        BadFile{"unknown_top_key", "{" HEAD ",\n \"recipe\": []}",
                "unknown key \"recipe\" in the sweep at line 2 column 9"},
        BadFile{"unknown_engine_key", R"({"name":"n","engine":{"command":["e"],"readyTimeout":1}})",
                "unknown key \"readyTimeout\" in engine at line 1 column 52"},
        BadFile{"unknown_job_key", "{" HEAD R"(,"recipes":[{"name":"a","job":{"maxParalel":2}}]})",
                "unknown key \"maxParalel\" in recipes[0].job at line 1 column 122"},
        BadFile{"base_url_in_job",
                R"({"name":"n","engine":{"command":["e"]},"job":{"baseUrl":"http://x"}})",
                "\"baseUrl\" in job is set by the controller, not the sweep file at line 1 "
                "column 55"},
        BadFile{"no_recipes", "{" HEAD "}", "the sweep has no recipes at line 1 column 80"},
        BadFile{"empty_matrix_axis", "{" HEAD R"(,"matrix":{"a":[]}})",
                "matrix.a must be a non-empty array at line 1 column 96"},
        BadFile{"duplicate_key", R"({"name":"a","name":"b"})",
                "duplicate key \"name\" at line 1 column 18"},
        BadFile{"zero_ready_timeout",
                R"({"name":"n","engine":{"command":["e"],"readyTimeoutS":0}})",
                "engine.readyTimeoutS must be greater than 0 at line 1 column 56"},
        BadFile{"negative_stop_grace", R"({"name":"n","engine":{"command":["e"],"stopGraceS":-1}})",
                "engine.stopGraceS must be greater than 0 at line 1 column 54"},
        BadFile{"command_not_argv", R"({"name":"n","engine":{"command":"vllm serve"}})",
                "engine.command must be an array of strings at line 1 column 44"},
        BadFile{"param_object", "{" HEAD R"(,"recipes":[{"name":"a","params":{"p":{}}}]})",
                "recipes[0].params.p must be a string, a number or a boolean at line 1 column "
                "119"},
        BadFile{"param_too_large", "{" HEAD R"(,"recipes":[{"name":"a","params":{"p":1e999}}]})",
                "recipes[0].params.p is a number too large to keep at line 1 column 123"},
        BadFile{"matrix_value_too_large", "{" HEAD R"(,"matrix":{"a":[1,-1e999]}})",
                "matrix.a is a number too large to keep at line 1 column 104"},
        BadFile{"slurm_without_results",
                "{" HEAD R"(,"recipes":[{"name":"a"}],"runner":{"kind":"slurm"}})",
                "runner.resultsDir is required for the slurm runner at line 1 column 130"},
        BadFile{"negative_margin",
                "{" HEAD R"(,"recipes":[{"name":"a"}],"pruning":{"margin":-0.1}})",
                "pruning.margin must not be negative at line 1 column 130"}),
    [](const auto& info) { return std::string(info.param.what); });

// A sweep whose matrix has `keys` keys of `values` values each, after
// `listed` listed recipes.
std::string sized_sweep(int keys, int values, int listed) {
  // sized_sweep(2, 3, 1) lists r0 and gives k0 and k1 the values 0, 1 and 2, which makes 1 + 3 * 3
  // = 10 recipes. With listed at 0 the recipes array is empty and the matrix alone supplies them.
  std::string text = "{" HEAD R"(,"recipes":[)";
  for (int i = 0; i < listed; ++i)
    text += (i ? "," : "") + std::string(R"({"name":"r)") + std::to_string(i) + "\"}";
  text += R"(],"matrix":{)";
  for (int k = 0; k < keys; ++k) {
    text += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":[";
    for (int v = 0; v < values; ++v) text += (v ? "," : "") + std::to_string(v);
    text += "]";
  }
  return text + "}}";
}

struct SweepSize {
  const char* what;
  int keys, values, listed;
  const char* fault;  // "" when the sweep is taken
};

class SweepSizes : public testing::TestWithParam<SweepSize> {};

// The count is known from the matrix's shape, so a sweep too large to run is
// refused before a single recipe is made.
TEST_P(SweepSizes, AreCountedBeforeAnyRecipeIsMade) {
  const auto& c = GetParam();
  auto s = sweep::parse_sweep(sized_sweep(c.keys, c.values, c.listed), "s.json");
  if (std::string(c.fault).empty()) {
    EXPECT_TRUE(s) << s.error();
    return;
  }
  ASSERT_FALSE(s);
  // Only the start is compared, since the position that follows depends on the length of the
  // generated text.
  EXPECT_TRUE(s.error().starts_with(c.fault)) << s.error();
}

// The count is values to the power of keys, plus the listed recipes. 10^4 is just allowed and one
// listed recipe more makes 10001. 10^30 does not fit in 64 bits, so the count must notice the
// overflow and name the largest 64-bit number; a wrapped product could pass for a small sweep.
INSTANTIATE_TEST_SUITE_P(
    Table, SweepSizes,
    testing::Values(
        SweepSize{"at_the_limit", 4, 10, 0, ""},
        SweepSize{"one_listed_over", 4, 10, 1,
                  "the sweep makes 10001 recipes, more than the 10000 one sweep may have at "},
        SweepSize{"a_billion", 9, 10, 0,
                  "the sweep makes 1000000000 recipes, more than the 10000 one sweep may have"},
        SweepSize{"too_many_to_count", 30, 10, 0,
                  "the sweep makes more than 18446744073709551615 recipes"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
