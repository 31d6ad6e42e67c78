/*
 * Runs the harness binary with a test's arguments and cuts its output into lines for comparison.
 */
#include "support/harness_run.hpp"

namespace test_support {

ProcessResult run_harness(const std::vector<std::string>& args,
                          const std::vector<std::string>& extra_env,
                          std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{bench_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, extra_env, timeout);
}

// "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", and an empty text gives no lines.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (std::size_t nl; (nl = text.find('\n', pos)) != std::string_view::npos; pos = nl + 1)
    lines.emplace_back(text.substr(pos, nl - pos));
  if (pos < text.size()) lines.emplace_back(text.substr(pos));
  return lines;
}

}  // namespace test_support
