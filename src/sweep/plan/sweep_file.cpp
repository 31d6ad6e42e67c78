/*
 * Reads the JSON text of a sweep into a SweepFile and stops at the first fault. The text first
 * becomes a tree whose nodes know their position; small helpers check the type and range of one
 * node, the read_ functions build the engine, recipes and runner from them, and parse_sweep calls
 * these in a fixed order and resolves the paths. The matrix is only checked and counted here, and
 * stays a list of keys with their values. Keys that are left out keep the defaults of the structs,
 * unless parse_sweep requires or computes them.
 */
#include "sweep/plan/sweep_file.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <set>

#include "job/job_schema.hpp"
#include "suite/v2/suite.hpp"
#include "sweep/plan/json_tree.hpp"

namespace sweep {
namespace {

namespace bj = boost::json;
using Fault = std::unexpected<std::string>;

// The job keys the controller fills in for every run; a sweep may set the others.
constexpr std::array controller_keys{job::job_field(job::JobFieldId::BaseUrl).key,
                                     job::job_field(job::JobFieldId::Pruning).key};

// Adds the position to a new fault. An error that comes back from another helper already ends in
// one, so callers pass it on with Fault(...) and do not add a second.
Fault fault(const std::string& what, TextPos pos) { return Fault(what + at(pos)); }

// Refusing unknown keys turns a misspelling such as "readyTimeout" into a fault, where it would
// otherwise leave the default in force unnoticed. Missing keys are not reported here; callers test
// for those they need.
std::expected<void, std::string> object_with(const JsonNode& n, std::string_view where,
                                             std::initializer_list<std::string_view> keys) {
  if (!n.is_object) return fault(std::string(where) + " must be an object", n.pos);
  for (const auto& m : n.members)
    if (std::find(keys.begin(), keys.end(), m.key) == keys.end())
      return fault("unknown key \"" + m.key + "\" in " + std::string(where), m.key_pos);
  return {};
}

// An object or array node keeps its content in members or items, so the two flags are tested as
// well as the value.
std::expected<std::string, std::string> text_of(const JsonNode& n, std::string_view where) {
  if (!n.value.is_string() || n.is_object || n.is_array)
    return fault(std::string(where) + " must be a string", n.pos);
  return std::string(n.value.get_string());
}

std::expected<double, std::string> positive_seconds(const JsonNode& n, std::string_view where) {
  if (n.is_object || n.is_array || !n.value.is_number())
    return fault(std::string(where) + " must be a number", n.pos);
  const double v = n.value.to_number<double>();
  // Written as a negation so that NaN, which fails every comparison, is refused too. The second
  // test refuses infinity, which an oversized number can become.
  if (!(v > 0) || !std::isfinite(v))
    return fault(std::string(where) + " must be greater than 0", n.pos);
  return v;
}

std::expected<unsigned, std::string> count_of(const JsonNode& n, std::string_view where,
                                              unsigned least) {
  if (n.is_object || n.is_array || !(n.value.is_int64() || n.value.is_uint64()))
    return fault(std::string(where) + " must be an integer", n.pos);
  // A value held as unsigned becomes the largest int64, which the range check below refuses;
  // converting it directly could wrap to a negative number.
  const auto v =
      n.value.is_int64() ? n.value.get_int64() : std::numeric_limits<std::int64_t>::max();
  // The check makes the final cast lossless. With a least of 0, -1 and 4294967296 are refused and
  // 4294967295 passes, where unsigned has 32 bits.
  if (v < least || v > std::numeric_limits<unsigned>::max())
    return fault(std::string(where) + " must be at least " + std::to_string(least), n.pos);
  return static_cast<unsigned>(v);
}

// An empty array is accepted; read_engine refuses it for the command itself. All items share one
// name in faults, and the position tells which item is meant.
std::expected<std::vector<std::string>, std::string> texts_of(const JsonNode& n,
                                                              std::string_view where) {
  if (!n.is_array) return fault(std::string(where) + " must be an array of strings", n.pos);
  std::vector<std::string> out;
  for (const auto& item : n.items) {
    auto t = text_of(item, where);
    if (!t) return Fault(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// Null is refused along with objects and arrays.
bool scalar_param(const JsonNode& n) {
  return !n.is_object && !n.is_array &&
         (n.value.is_string() || n.value.is_number() || n.value.is_bool());
}

// A number too large for a double (1e999) has no text of its own: it would
// be written as null and two such recipes would share a name.
std::expected<void, std::string> finite_param(const JsonNode& n, std::string_view where) {
  if (n.value.is_double() && !std::isfinite(n.value.get_double()))
    return fault(std::string(where) + " is a number too large to keep", n.pos);
  return {};
}

// Checks key names only, not the values under them. It serves both the sweep's job and the
// overrides of each recipe, so neither can set a key that belongs to the controller.
std::expected<void, std::string> check_job(const JsonNode& n, std::string_view where) {
  if (!n.is_object) return fault(std::string(where) + " must be an object", n.pos);
  for (const auto& m : n.members) {
    // Tested before the general key check so that these keys get a fault that says why they are
    // refused.
    if (std::find(controller_keys.begin(), controller_keys.end(), m.key) != controller_keys.end())
      return fault("\"" + m.key + "\" in " + std::string(where) +
                       " is set by the controller, not the sweep file",
                   m.key_pos);
    if (!job::is_job_key(m.key))
      return fault("unknown key \"" + m.key + "\" in " + std::string(where), m.key_pos);
  }
  return {};
}

// Leaves base_dir empty, because the directory is not known here; parse_sweep fills it in
// afterwards.
std::expected<EngineSpec, std::string> read_engine(const JsonNode& n) {
  if (auto ok = object_with(n, "engine", {"command", "env", "readyTimeoutS", "stopGraceS"}); !ok)
    return Fault(ok.error());
  EngineSpec e;
  const JsonNode* command = n.find("command");
  if (command == nullptr) return fault("engine.command is missing", n.pos);
  auto argv = texts_of(*command, "engine.command");
  if (!argv) return Fault(argv.error());
  // The empty test must come first, since front() on an empty vector is undefined. Later arguments
  // may be empty strings.
  if (argv->empty() || argv->front().empty())
    return fault("engine.command must name a program", command->pos);
  e.command = std::move(*argv);
  if (const JsonNode* env = n.find("env")) {
    if (!env->is_object) return fault("engine.env must be an object", env->pos);
    for (const auto& m : env->members) {
      auto v = text_of(*m.value, "engine.env." + m.key);
      if (!v) return Fault(v.error());
      // An environment entry has the form NAME=value, so the name ends at the first "=". A
      // variable "A=B" with value "c" would be read as A holding "B=c".
      if (m.key.empty() || m.key.find('=') != std::string::npos)
        return fault("engine.env has a bad variable name \"" + m.key + "\"", m.key_pos);
      e.env.emplace_back(m.key, std::move(*v));
    }
  }
  if (const JsonNode* t = n.find("readyTimeoutS")) {
    auto v = positive_seconds(*t, "engine.readyTimeoutS");
    if (!v) return Fault(v.error());
    e.ready_timeout_s = *v;
  }
  if (const JsonNode* t = n.find("stopGraceS")) {
    auto v = positive_seconds(*t, "engine.stopGraceS");
    if (!v) return Fault(v.error());
    e.stop_grace_s = *v;
  }
  return e;
}

// The params keep the order of the file, and each value keeps its JSON type, so 8 and "8" stay
// different.
std::expected<Params, std::string> read_params(const JsonNode& n, std::string_view where) {
  if (!n.is_object) return fault(std::string(where) + " must be an object", n.pos);
  Params out;
  for (const auto& m : n.members) {
    if (!scalar_param(*m.value))
      return fault(std::string(where) + "." + m.key + " must be a string, a number or a boolean",
                   m.value->pos);
    if (auto ok = finite_param(*m.value, std::string(where) + "." + m.key); !ok)
      return Fault(ok.error());
    out.emplace_back(m.key, m.value->value);
  }
  return out;
}

// Faults count entries from 0: a second recipe without a name gives "recipes[1].name is missing".
// An empty array is accepted, because the matrix may supply the recipes, and names are not
// compared with each other here.
std::expected<std::vector<RecipeSpec>, std::string> read_recipes(const JsonNode& n) {
  if (!n.is_array) return fault("recipes must be an array", n.pos);
  std::vector<RecipeSpec> out;
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    const JsonNode& item = n.items[i];
    const std::string where = "recipes[" + std::to_string(i) + "]";
    if (auto ok = object_with(item, where, {"name", "params", "job"}); !ok)
      return Fault(ok.error());
    RecipeSpec r;
    const JsonNode* name = item.find("name");
    if (name == nullptr) return fault(where + ".name is missing", item.pos);
    auto text = text_of(*name, where + ".name");
    if (!text) return Fault(text.error());
    if (text->empty()) return fault(where + ".name is empty", name->pos);
    r.name = std::move(*text);
    if (const JsonNode* params = item.find("params")) {
      auto p = read_params(*params, where + ".params");
      if (!p) return Fault(p.error());
      r.params = std::move(*p);
    }
    if (const JsonNode* job = item.find("job")) {
      if (auto ok = check_job(*job, where + ".job"); !ok) return Fault(ok.error());
      // as_object() relies on check_job having refused every node that is not an object.
      r.job = job->to_value().as_object();
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::expected<RunnerSpec, std::string> read_runner(const JsonNode& n, const std::string& dir) {
  if (auto ok = object_with(n, "runner",
                            {"kind", "partition", "gpusPerRecipe", "cpusPerRecipe", "timeLimitMin",
                             "maxConcurrent", "sbatchArgs", "resultsDir"});
      !ok)
    return Fault(ok.error());
  RunnerSpec r;
  if (const JsonNode* kind = n.find("kind")) {
    auto k = text_of(*kind, "runner.kind");
    if (!k) return Fault(k.error());
    if (*k == "slurm")
      r.kind = RunnerKind::Slurm;
    else if (*k != "local")
      return fault("runner.kind must be \"local\" or \"slurm\", not \"" + *k + "\"", kind->pos);
  }
  if (const JsonNode* v = n.find("partition")) {
    auto t = text_of(*v, "runner.partition");
    if (!t) return Fault(t.error());
    r.partition = std::move(*t);
  }
  // Each row holds a key, the member it fills and the smallest value allowed. A recipe may ask for
  // 0 GPUs, but 0 CPUs, minutes or concurrent runs is refused. The pointers refer to the local r,
  // so the table must not outlive it.
  const std::array<std::tuple<const char*, unsigned*, unsigned>, 4> counts{{
      {"gpusPerRecipe", &r.gpus_per_recipe, 0},
      {"cpusPerRecipe", &r.cpus_per_recipe, 1},
      {"timeLimitMin", &r.time_limit_min, 1},
      {"maxConcurrent", &r.max_concurrent, 1},
  }};
  // A key that is absent leaves its member at the default, such as 120 minutes for the time limit.
  for (const auto& [key, slot, least] : counts) {
    if (const JsonNode* v = n.find(key)) {
      auto c = count_of(*v, std::string("runner.") + key, least);
      if (!c) return Fault(c.error());
      *slot = *c;
    }
  }
  if (const JsonNode* v = n.find("sbatchArgs")) {
    auto a = texts_of(*v, "runner.sbatchArgs");
    if (!a) return Fault(a.error());
    r.sbatch_args = std::move(*a);
  }
  if (const JsonNode* v = n.find("resultsDir")) {
    auto t = text_of(*v, "runner.resultsDir");
    if (!t) return Fault(t.error());
    // Joining keeps an absolute path as it is and puts a relative one under dir: "../out" beside
    // "sweeps/a.json" becomes "out". Normalizing works on the text alone and does not follow
    // symbolic links.
    r.results_dir = (std::filesystem::path(dir) / *t).lexically_normal().string();
  }
  // Tested once all keys are read, since it depends on two of them and they may stand in either
  // order in the file.
  if (r.kind == RunnerKind::Slurm && r.results_dir.empty())
    return fault("runner.resultsDir is required for the slurm runner", n.pos);
  return r;
}

}  // namespace

// The count is the product of the list lengths: lists of 3 and 4 values make 12 recipes. No matrix
// gives 0, not the empty product 1, because it adds no recipes.
std::uint64_t matrix_recipe_count(
    const std::vector<std::pair<std::string, std::vector<bj::value>>>& matrix) {
  if (matrix.empty()) return 0;
  std::uint64_t count = 1;
  for (const auto& [key, values] : matrix)
    if (__builtin_mul_overflow(count, values.size(), &count))
      return std::numeric_limits<std::uint64_t>::max();
  return count;
}

std::optional<std::string> too_many_recipes(
    const std::vector<std::pair<std::string, std::vector<bj::value>>>& matrix, std::size_t listed) {
  constexpr auto uncounted = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t count = matrix_recipe_count(matrix);
  // Subtracting avoids a sum that could wrap, and the first test keeps the subtraction from going
  // below zero. A matrix of 9990 allows 10 listed recipes but not 11.
  if (count <= max_recipes && listed <= max_recipes - count) return std::nullopt;
  // The overflow mark is tested first, because adding the listed recipes to it would wrap to a
  // small number.
  const std::string n = count == uncounted ? "more than " + std::to_string(uncounted)
                                           : std::to_string(count + listed);
  return "the sweep makes " + n + " recipes, more than the " + std::to_string(max_recipes) +
         " one sweep may have";
}

// The path is used only to resolve other paths and is not opened here. The tree stays alive for
// the whole call, which the node pointers taken from it depend on.
std::expected<SweepFile, std::string> parse_sweep(std::string_view text, const std::string& path) {
  auto tree = read_json_tree(text);
  if (!tree) return Fault(tree.error());
  const JsonNode& root = *tree;
  if (auto ok =
          object_with(root, "the sweep",
                      {"name", "engine", "job", "recipes", "matrix", "pruning", "runner", "store"});
      !ok)
    return Fault(ok.error());
  const std::filesystem::path file(path);
  // A bare file name has an empty parent, so "a.json" gives "." and "sweeps/a.json" gives
  // "sweeps".
  const std::string dir = file.parent_path().empty() ? "." : file.parent_path().string();
  SweepFile s;
  // A missing key has no position of its own, so the fault points at the root object.
  const auto required = [&](std::string_view key) -> std::expected<const JsonNode*, std::string> {
    const JsonNode* n = root.find(key);
    if (n == nullptr) return fault(std::string(key) + " is missing", root.pos);
    return n;
  };

  auto name_node = required("name");
  if (!name_node) return Fault(name_node.error());
  auto name = text_of(**name_node, "name");
  if (!name) return Fault(name.error());
  if (name->empty()) return fault("name is empty", root.find("name")->pos);
  s.name = std::move(*name);

  auto engine_node = required("engine");
  if (!engine_node) return Fault(engine_node.error());
  auto engine = read_engine(**engine_node);
  if (!engine) return Fault(engine.error());
  s.engine = std::move(*engine);
  // Made absolute now, so a later change of the working directory does not alter where the program
  // is found.
  s.engine.base_dir = std::filesystem::absolute(dir).lexically_normal().string();

  auto job = required("job");
  if (!job) return Fault(job.error());
  if (auto ok = check_job(**job, "job"); !ok) return Fault(ok.error());
  s.job = (*job)->to_value().as_object();

  if (const JsonNode* r = root.find("recipes")) {
    auto recipes = read_recipes(*r);
    if (!recipes) return Fault(recipes.error());
    s.recipes = std::move(*recipes);
  }
  if (const JsonNode* m = root.find("matrix")) {
    if (!m->is_object) return fault("matrix must be an object", m->pos);
    for (const auto& member : m->members) {
      const std::string where = "matrix." + member.key;
      // An empty list would make the whole product 0 and so cancel the values of the other keys.
      if (!member.value->is_array || member.value->items.empty())
        return fault(where + " must be a non-empty array", member.value->pos);
      std::vector<bj::value> values;
      for (const auto& item : member.value->items) {
        if (!scalar_param(item))
          return fault(where + " holds a value that is not a string, a number or a boolean",
                       item.pos);
        if (auto ok = finite_param(item, where); !ok) return Fault(ok.error());
        values.push_back(item.value);
      }
      s.matrix.emplace_back(member.key, std::move(values));
    }
    // Must follow the reading of the recipes, whose number counts toward the limit.
    if (auto fault_text = too_many_recipes(s.matrix, s.recipes.size()))
      return fault(*fault_text, m->pos);
  }
  // Reached also when "recipes" is [] and "matrix" is {}, so empty containers count as none.
  if (s.recipes.empty() && s.matrix.empty()) return fault("the sweep has no recipes", root.pos);

  // Set before "pruning" is read, so the default holds when that object or its margin is absent.
  s.margin = suite::v2::pruning_margin;
  if (const JsonNode* p = root.find("pruning")) {
    if (auto ok = object_with(*p, "pruning", {"margin"}); !ok) return Fault(ok.error());
    if (const JsonNode* margin = p->find("margin")) {
      if (margin->is_object || margin->is_array || !margin->value.is_number())
        return fault("pruning.margin must be a number", margin->pos);
      s.margin = margin->value.to_number<double>();
      // A margin of 0 is allowed, unlike the engine's times; NaN and infinity are refused.
      if (!(s.margin >= 0) || !std::isfinite(s.margin))
        return fault("pruning.margin must not be negative", margin->pos);
    }
  }
  if (const JsonNode* r = root.find("runner")) {
    auto runner = read_runner(*r, dir);
    if (!runner) return Fault(runner.error());
    s.runner = std::move(*runner);
  }
  if (const JsonNode* st = root.find("store")) {
    auto t = text_of(*st, "store");
    if (!t) return Fault(t.error());
    if (t->empty()) return fault("store is empty", st->pos);
    s.store = (std::filesystem::path(dir) / *t).lexically_normal().string();
  } else {
    // The default store sits beside the sweep file, with only the last extension replaced:
    // "sweeps/a.b.json" gives "sweeps/a.b.db".
    std::filesystem::path db = file;
    db.replace_extension(".db");
    s.store = db.lexically_normal().string();
  }
  return s;
}

}  // namespace sweep
