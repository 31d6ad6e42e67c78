/*
 * Turns job text into a validated Job in stages. The reader yields raw fields, from_raw() checks
 * them and moves them over, and the load and workload blocks are then taken from further parses of
 * the same text. The first failure ends the work and its error is returned.
 */
#include "job/job.hpp"

#include <boost/json/parse.hpp>
#include <utility>

#include "job/base_url.hpp"
#include "job/job_reader.hpp"
#include "job/job_schema.hpp"

namespace job {

namespace {

// The top-level member `name` of the text the job reader has already
// accepted (so it parses, within the reader's nesting bound); null when the
// job has none.
boost::json::value member_of(std::string_view text, std::string_view name) {
  boost::json::parse_options options;
  // Boost.JSON stops at a depth of 32 by default; a deeper text would then fail here and pass for
  // a job without the member.
  options.max_depth = 256;
  boost::json::error_code ec;
  boost::json::value doc = boost::json::parse(text, ec, {}, options);
  auto* top = ec ? nullptr : doc.if_object();
  auto* member = top != nullptr ? top->if_contains(name) : nullptr;
  return member != nullptr ? std::move(*member) : boost::json::value();
}

}  // namespace

error::Result<Job> parse_json(std::string_view text) {
  auto raw = read_raw_job(text);
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto job = from_raw(std::move(*raw));
  if (!job) return job;
  // Load comes before workload because read_workload() is told whether a load is present, and both
  // need the objective from_raw() settled.
  auto load = read_load(member_of(text, load_key), job->objective);
  if (!load) return std::unexpected(std::move(load.error()));
  job->load = std::move(*load);
  auto workload =
      read_workload(member_of(text, workload_key), job->objective, job->load.has_value());
  if (!workload) return std::unexpected(std::move(workload.error()));
  // The images of the vision profile belong to its own single-turn prompts.
  if (*workload && job->profile == suite::v2::LoadProfile::Vision)
    return std::unexpected(
        error::BenchError::job_invalid("workload cannot serve profile 'vision': its prompts "
                                       "carry images"));
  job->workload = std::move(*workload);
  return job;
}

error::Result<Job> from_raw(RawJob raw) {
  namespace v2 = suite::v2;
  // A job without a suite is accepted. If the suite were "s", then "s" and "s:2" would pass and
  // "s2" would not; the size test keeps the index in range.
  if (raw.suite) {
    const std::string& s = *raw.suite;
    const bool same = s == v2::suite;
    const bool revision =
        s.size() > v2::suite.size() && s.starts_with(v2::suite) && s[v2::suite.size()] == ':';
    if (!same && !revision) return std::unexpected(error::BenchError::unsupported_suite(s));
  }

  const auto profile = v2::parse_profile(raw.profile);
  if (!profile)
    return std::unexpected(error::BenchError::job_invalid("unknown profile '" + raw.profile + "'"));

  std::optional<v2::Objective> objective;
  // An absent objective, an empty one and the text "null" all leave it unset; any other text must
  // parse.
  if (raw.objective && !raw.objective->empty() && *raw.objective != "null") {
    objective = v2::parse_objective(*raw.objective);
    if (!objective)
      return std::unexpected(
          error::BenchError::job_invalid("unknown objective '" + *raw.objective + "'"));
  }

  // Emptiness is judged before the slashes go: "///" passes and becomes "".
  if (raw.base_url.empty())
    return std::unexpected(error::BenchError::job_invalid("baseUrl is empty"));
  std::string base_url = std::move(raw.base_url);
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  if (auto problem = base_url_problem(base_url))
    return std::unexpected(error::BenchError::job_invalid(std::move(*problem)));

  // Nothing fails from here on. `load` and `workload` stay unset, so a caller that uses from_raw()
  // directly gets a job without them.
  Job job;
  job.base_url = std::move(base_url);
  job.model = std::move(raw.model);
  job.profile = *profile;
  job.objective = objective;
  job.pruning = std::move(raw.pruning);
  // Zero is raised to 1 instead of being refused, which keeps the field's minimum.
  job.max_parallel = raw.max_parallel == 0 ? 1 : raw.max_parallel;
  job.gpu_ids = std::move(raw.gpu_ids);
  job.corpus_dir = std::move(raw.corpus_dir);
  job.locked_clock_mhz = raw.locked_clock_mhz;
  job.cpu_physical_cores = raw.cpu_physical_cores;
  job.pcie_new_errors = raw.pcie_new_errors;
  job.pcie_min_gen = raw.pcie_min_gen;
  job.pcie_min_width = raw.pcie_min_width;
  job.pcie_bandwidth_gbps = raw.pcie_bandwidth_gbps;
  return job;
}

}  // namespace job
