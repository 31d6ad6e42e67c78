/*
 * Expands a sweep file into recipes and turns a recipe into the command and environment of its
 * engine. expand_recipes lists the named recipes first and the matrix's combinations after them.
 * placeholders_for gathers one recipe's values, which substitute writes into the texts
 * engine_launch passes to it. check_placeholders takes the same path for every recipe without
 * starting anything. Faults travel up as text, and the callers of substitute add where they arose.
 */
#include "sweep/plan/recipes.hpp"

#include <filesystem>
#include <set>

#include "jsonval/json_text.hpp"

namespace sweep {
namespace {

namespace bj = boost::json;
using Fault = std::unexpected<std::string>;

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The matrix's cartesian product, the last key varying fastest.
void add_matrix(const SweepFile& sweep, std::vector<Recipe>& out) {
  // Needed for the loop to end: with no keys, the step at its bottom would never reach the return.
  if (sweep.matrix.empty()) return;
  // One position per key, counted up like the digits of an odometer.
  std::vector<std::size_t> index(sweep.matrix.size(), 0);
  for (;;) {
    Recipe r;
    r.job = sweep.job;
    for (std::size_t k = 0; k < sweep.matrix.size(); ++k) {
      const auto& [key, values] = sweep.matrix[k];
      // Read before any size is checked, so each key needs at least one value.
      const bj::value& v = values[index[k]];
      if (!r.name.empty()) r.name += ',';
      r.name += key + "=" + param_text(v);
      r.params.emplace_back(key, v);
    }
    out.push_back(std::move(r));
    // Advances the last key and carries to the left when it wraps. Keys a (1, 2) and b (x, y) give
    // a=1,b=x then a=1,b=y then a=2,b=x then a=2,b=y; after that both wrap, and the carry out of
    // the first key ends the loop.
    std::size_t k = sweep.matrix.size();
    while (k > 0) {
      --k;
      if (++index[k] < sweep.matrix[k].second.size()) break;
      index[k] = 0;
      if (k == 0) return;
    }
  }
}

}  // namespace

std::string param_text(const bj::value& v) {
  // Strings go in bare, since their JSON form would put quotes into names and arguments.
  if (v.is_string()) return std::string(v.get_string());
  return jsonval::to_compact(v);
}

std::string params_json(const Params& params) {
  bj::object o;
  // A parameter given twice keeps its last value.
  for (const auto& [k, v] : params) o[k] = v;
  return jsonval::to_compact(o);
}

std::expected<std::vector<Recipe>, std::string> expand_recipes(const SweepFile& sweep) {
  // Checked again here for a sweep built without the parser: nothing is
  // expanded before the count is known to be small.
  if (auto fault = too_many_recipes(sweep.matrix, sweep.recipes.size())) return Fault(*fault);
  std::vector<Recipe> out;
  out.reserve(sweep.recipes.size() + matrix_recipe_count(sweep.matrix));
  for (const auto& spec : sweep.recipes) {
    Recipe r{spec.name, spec.params, sweep.job};
    // A recipe's own job keys replace the sweep's one by one. The whole value is replaced, so a
    // nested block is not merged.
    for (const auto& [k, v] : spec.job) r.job[k] = v;
    out.push_back(std::move(r));
  }
  add_matrix(sweep, out);
  // Names must differ across both kinds: a named recipe called "a=1" clashes with the matrix's
  // a=1.
  std::set<std::string> names;
  for (const auto& r : out)
    if (!names.insert(r.name).second) return Fault("duplicate recipe name \"" + r.name + "\"");
  return out;
}

std::string job_gpus(const job::Job& job) {
  std::string out;
  for (const auto id : job.gpu_ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

Placeholders placeholders_for(const Recipe& recipe, int port, const std::string& gpus) {
  std::string model;
  // A job without a string model makes {model} expand to nothing; it is not reported as unknown.
  if (const auto* m = recipe.job.if_contains("model"); m != nullptr && m->is_string())
    model = std::string(m->get_string());
  // The built-in names must come first, because substitute takes the first entry that matches.
  Placeholders values{{"port", std::to_string(port)},
                      {"model", std::move(model)},
                      {"gpus", gpus},
                      {"name", recipe.name}};
  for (const auto& [k, v] : recipe.params) values.emplace_back(k, param_text(v));
  return values;
}

std::expected<std::string, std::string> substitute(std::string_view text,
                                                   const Placeholders& values) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      std::size_t j = i + 1;
      while (j < text.size() && word_char(text[j])) ++j;
      // Only a closed brace pair around word characters is a placeholder. "{}", "{a-b}" and JSON
      // such as {"a":1} are copied as they are. With port 8000, "{{port}" becomes "{8000", as only
      // the first brace is copied before the scan resumes.
      if (j > i + 1 && j < text.size() && text[j] == '}') {
        const std::string_view word = text.substr(i + 1, j - i - 1);
        const auto* found = [&]() -> const std::string* {
          // Later entries (the params) never shadow the four built-in names.
          for (const auto& [k, v] : values)
            if (k == word) return &v;
          return nullptr;
        }();
        if (found == nullptr) return Fault("unknown placeholder {" + std::string(word) + "}");
        // The inserted text is not scanned again, so a parameter value that contains "{name}"
        // keeps it literally.
        out += *found;
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::expected<EngineLaunch, std::string> engine_launch(const EngineSpec& engine,
                                                       const Placeholders& values) {
  // The command needs at least one entry, because its first is taken as the program after the
  // loop.
  EngineLaunch launch;
  for (const auto& arg : engine.command) {
    auto s = substitute(arg, values);
    if (!s) return Fault(s.error() + " in engine.command");
    launch.argv.push_back(std::move(*s));
  }
  // A program given by a relative path belongs beside the sweep file.
  std::string& program = launch.argv.front();
  // With a base directory of /s, "bin/../run" becomes "/s/run". A bare name such as "python3" has
  // no slash and an absolute path needs no base, so both stay as given.
  if (!engine.base_dir.empty() && program.find('/') != std::string::npos &&
      !program.starts_with('/'))
    program = (std::filesystem::path(engine.base_dir) / program).lexically_normal().string();
  // Only the values are substituted; variable names are taken literally.
  for (const auto& [k, v] : engine.env) {
    auto s = substitute(v, values);
    if (!s) return Fault(s.error() + " in engine.env." + k);
    launch.env.emplace_back(k, std::move(*s));
  }
  return launch;
}

std::expected<void, std::string> check_placeholders(const EngineSpec& engine,
                                                    const std::vector<Recipe>& recipes) {
  for (const auto& r : recipes) {
    // Port 1 and the empty GPU list are placeholders for values not needed yet: substitute fails
    // only on unknown names. Each recipe is tried because parameters differ, and a name the matrix
    // defines may be absent from a named recipe.
    auto launch = engine_launch(engine, placeholders_for(r, 1, ""));
    if (!launch) return Fault(launch.error() + " (recipe \"" + r.name + "\")");
  }
  return {};
}

}  // namespace sweep
