/*
 * Turns the argument list into either a filled Args or the text of an informational option. One
 * pass reads left to right, and options with a value consume the following argument as well.
 * Errors and informational options return from inside the loop, so the check for a job path is
 * reached just when neither occurred.
 */
#include "main/args.hpp"

#include "main/version.hpp"
#include "suite/v2/suite.hpp"

namespace run_driver {

std::string_view version_line() { return suite::v2::suite; }

std::string_view usage_text() {
  return "usage: morvane-bench --job job.json [--corpus-dir DIR] [--vision-compatibility-probe "
         "--engine-evidence IMAGE@sha256:DIGEST]\n"
         "other: --versions | --version/-V | --constants\n";
}

error::Result<ParseOutcome> parse_args(std::span<const std::string_view> args) {
  Args parsed;
  // A separate flag rather than a test for an empty string, so an empty path still counts as
  // given.
  bool have_job = false;
  using error::BenchError;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // This checks that another argument exists, not what it looks like: in "--job --figures" the
    // second word is taken as the job path.
    const bool has_value = i + 1 < args.size();
    if (a == "--job") {
      if (!has_value) return std::unexpected(BenchError::usage("--job needs a path"));
      // Advancing i skips the value in the next round, where it would be rejected as unknown. A
      // repeated option overwrites the earlier value.
      parsed.job = args[++i];
      have_job = true;
    } else if (a == "--corpus-dir") {
      if (!has_value) return std::unexpected(BenchError::usage("--corpus-dir needs a path"));
      parsed.corpus_dir = std::string(args[++i]);
    } else if (a == "--engine-evidence") {
      if (!has_value)
        return std::unexpected(
            BenchError::usage("--engine-evidence needs an immutable engine artifact identity"));
      parsed.engine_evidence = std::string(args[++i]);
    } else if (a == "--figures") {
      if (!has_value) return std::unexpected(BenchError::usage("--figures needs a path"));
      parsed.figures = std::string(args[++i]);
    } else if (a == "--vision-compatibility-probe") {
      parsed.vision_compatibility_probe = true;
    } else if (a == "--version" || a == "-V") {
      // Returning at once means a job path is not needed and later arguments go unread, though a
      // fault further left has already won.
      return InfoOutput{"morvane-bench " + std::string(binary_version) + "\n", false};
    } else if (a == "--versions") {
      return InfoOutput{std::string(version_line()) + "\n", false};
    } else if (a == "--constants") {
      return InfoOutput{suite::v2::constants_json() + "\n", false};
    } else if (a == "--help" || a == "-h") {
      return InfoOutput{std::string(usage_text()), true};
    } else {
      return std::unexpected(BenchError::usage("unknown argument '" + std::string(a) + "'"));
    }
  }
  if (!have_job) return std::unexpected(BenchError::usage("--job is required"));
  return parsed;
}

}  // namespace run_driver
