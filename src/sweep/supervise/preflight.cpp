/*
 * Looks for faults that would hit the whole sweep, before any engine runs. Each check returns the
 * first fault as text for the user, or success, and they do not depend on one another.
 */
#include "sweep/supervise/preflight.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "job/job.hpp"
#include "sweep/supervise/recipe_run.hpp"

namespace sweep {
namespace {

using Fault = std::unexpected<std::string>;

// The harness's refusal of the job `recipe` would run, or nothing. The port
// and the missing bar stand for what the controller fills in.
std::optional<std::string> job_fault(const SweepFile& sweep, const Recipe& recipe) {
  auto valid = job::parse_json(job_text(recipe, 1, std::nullopt, sweep.margin));
  if (valid) return std::nullopt;
  return valid.error().display();
}

}  // namespace

std::expected<void, std::string> check_sweep_job(const SweepFile& sweep,
                                                 const std::vector<Recipe>& recipes) {
  // A recipe without name or overrides shows the fault of the sweep's own job.
  const auto own = job_fault(sweep, Recipe{"", {}, sweep.job});
  if (!own) return {};
  // Faults are compared by their text. A recipe that overrides the faulty part gives another fault
  // or none, so a sweep in which every recipe does so passes.
  for (const auto& r : recipes)
    if (job_fault(sweep, r) == own)
      return Fault("the sweep's " + *own + ", in recipe \"" + r.name +
                   "\" and every other recipe that keeps it");
  return {};
}

std::expected<void, std::string> check_log_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir))
    return Fault("the engine logs' directory " + dir + " is not a directory" +
                 (ec ? " (" + ec.message() + ")" : ""));
  // Creating a file in a directory takes both write and search permission.
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return Fault("cannot write the engine logs' directory " + dir + ": " + std::strerror(errno));
  return {};
}

std::expected<void, std::string> check_harness(const std::string& bench) {
  if (::access(bench.c_str(), X_OK) != 0)
    return Fault("cannot run the harness " + bench + ": " + std::strerror(errno));
  return {};
}

}  // namespace sweep
