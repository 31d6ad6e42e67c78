/*
 * Follows a sweep from its JSON text to the command line an engine is started with. parse_sweep
 * reads the text, expand_recipes makes one list from the listed recipes and the matrix, and
 * placeholders_for with engine_launch fills in argv and env for one recipe. check_placeholders
 * looks for unknown names across the whole list instead. A step that refuses its input gives an
 * error text, which the tests compare word for word.
 */
#include "sweep/plan/recipes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "job/job.hpp"

namespace {

// A failed parse is recorded and an empty SweepFile returned, so the caller has a value to go on
// with.
sweep::SweepFile read(const std::string& text) {
  auto s = sweep::parse_sweep(text, "s.json");
  EXPECT_TRUE(s) << s.error();
  return s ? *s : sweep::SweepFile{};
}

// One listed recipe and 2 x 2 matrix values make five. The listed one overrides maxParallel with
// 4, while those from the matrix keep the sweep's 8. Params keep their JSON types: 64 stays a
// number and "q" a string.
TEST(Recipes, ListedRecipesComeFirstThenTheMatrixLastKeyFastest) {
  auto s = read(R"({"name":"n","engine":{"command":["e","{a}","{b}"]},
    "job":{"model":"m","profile":"balanced","maxParallel":8},
    "recipes":[{"name":"default","params":{"a":1,"b":"x"},"job":{"maxParallel":4}}],
    "matrix":{"a":[64,128],"b":["p","q"]}})");
  auto recipes = sweep::expand_recipes(s);
  ASSERT_TRUE(recipes) << recipes.error();
  std::vector<std::string> names;
  for (const auto& r : *recipes) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default", "a=64,b=p", "a=64,b=q", "a=128,b=p",
                                             "a=128,b=q"}));
  EXPECT_EQ(recipes->at(0).job.at("maxParallel").as_int64(), 4);
  EXPECT_EQ(recipes->at(1).job.at("maxParallel").as_int64(), 8);
  EXPECT_EQ(sweep::params_json(recipes->at(2).params), R"({"a":64,"b":"q"})");
}

// The matrix names its recipe "a=1" from key and value, which is the name already given in the
// list.
TEST(Recipes, ANameGivenTwiceIsRefused) {
  auto s = read(R"({"name":"n","engine":{"command":["e"]},"job":{"model":"m","profile":"balanced"},
    "recipes":[{"name":"a=1"}],"matrix":{"a":[1]}})");
  auto recipes = sweep::expand_recipes(s);
  ASSERT_FALSE(recipes);
  EXPECT_EQ(recipes.error(), "duplicate recipe name \"a=1\"");
}

TEST(Recipes, AMatrixTooLargeToRunIsRefusedBeforeItIsExpanded) {
  // Built without the parser, which refuses the same matrix on its own.
  sweep::SweepFile s;
  s.name = "n";
  // Nine keys of ten values make 10^9 recipes. Multiplying the sizes is enough to refuse them;
  // building the list first would take far too much memory.
  for (int k = 0; k < 9; ++k)
    s.matrix.emplace_back("k" + std::to_string(k),
                          std::vector<boost::json::value>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto recipes = sweep::expand_recipes(s);
  ASSERT_FALSE(recipes);
  EXPECT_EQ(recipes.error(),
            "the sweep makes 1000000000 recipes, more than the 10000 one sweep may have");
}

TEST(Placeholders, EveryNameAndParamIsSubstitutedInArgvAndEnv) {
  // The last argument has braces too but holds JSON rather than a name, so it must come through
  // unchanged and not be refused as an unknown placeholder.
  auto s = read(R"({"name":"n",
    "engine":{"command":["sim","--port={port}","{model}","--seqs","{seqs}","{name}","{\"json\":1}"],
              "env":{"CUDA_VISIBLE_DEVICES":"{gpus}","RATIO":"{r}"}},
    "job":{"model":"m-1","profile":"balanced","gpuIds":[2,3]},
    "recipes":[{"name":"base","params":{"seqs":64,"r":0.5}}]})");
  auto recipes = sweep::expand_recipes(s);
  ASSERT_TRUE(recipes);
  const auto& r = recipes->at(0);
  // The GPUs come from the recipe's job as the harness validates it.
  boost::json::object with_url = r.job;
  // Set on a copy, so the recipe's own job stays as it was expanded.
  with_url["baseUrl"] = "http://h";
  auto job = job::parse_json(boost::json::serialize(with_url));
  ASSERT_TRUE(job) << job.error().display();
  auto launch =
      sweep::engine_launch(s.engine, sweep::placeholders_for(r, 8123, sweep::job_gpus(*job)));
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(launch->argv, (std::vector<std::string>{"sim", "--port=8123", "m-1", "--seqs", "64",
                                                    "base", "{\"json\":1}"}));
  // The ids [2,3] are joined by a comma, and the env entries keep the order of the sweep file.
  EXPECT_EQ(launch->env.at(0).second, "2,3");
  EXPECT_EQ(launch->env.at(1).second, "0.5");
}

TEST(Placeholders, AProgramGivenByARelativePathIsFoundBesideTheSweepFile) {
  struct Case {
    const char* program;
    const char* launched;
  };
  // A relative path with a slash is joined to the sweep file's directory and then normalised:
  // /sweeps/a with ../tools/engine gives /sweeps/tools/engine. The {tool} case shows that this is
  // done after the placeholder is filled in.
  for (const auto& c : std::vector<Case>{{"vllm", "vllm"},  // a bare name is looked up on PATH
                                         {"./serve.sh", "/sweeps/a/serve.sh"},
                                         {"bin/engine", "/sweeps/a/bin/engine"},
                                         {"{tool}", "/sweeps/tools/engine"},
                                         {"/opt/engine", "/opt/engine"}}) {
    auto s = sweep::parse_sweep(
        R"({"name":"n","engine":{"command":[")" + std::string(c.program) + R"("]},
      "job":{"model":"m","profile":"balanced"},
      "recipes":[{"name":"a","params":{"tool":"../tools/engine"}}]})",
        "/sweeps/a/s.json");
    ASSERT_TRUE(s) << s.error();
    auto recipes = sweep::expand_recipes(*s);
    ASSERT_TRUE(recipes);
    auto launch = sweep::engine_launch(s->engine, sweep::placeholders_for(recipes->at(0), 1, ""));
    ASSERT_TRUE(launch) << launch.error();
    EXPECT_EQ(launch->argv.front(), c.launched) << c.program;
  }
}

// Recipe "a" supplies the param and "b" does not, so the same command is good for one and not the
// other. Checking the first recipe alone would miss it.
TEST(Placeholders, AnUnknownOneIsRefusedNamingItAndTheRecipe) {
  auto s = read(R"({"name":"n","engine":{"command":["e","{max_num_batched_tokens}"]},
    "job":{"model":"m","profile":"balanced"},
    "recipes":[{"name":"a","params":{"max_num_batched_tokens":1}},{"name":"b"}]})");
  auto recipes = sweep::expand_recipes(s);
  ASSERT_TRUE(recipes);
  auto checked = sweep::check_placeholders(s.engine, *recipes);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "unknown placeholder {max_num_batched_tokens} in engine.command (recipe \"b\")");
}

}  // namespace
