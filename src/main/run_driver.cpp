#include "main/run_driver.hpp"

#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "jsonval/json_text.hpp"

namespace run_driver {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!is_hex(c)) return false;
  return true;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool write_stdout(std::string_view text) {
  bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return (std::fflush(stdout) == 0) && ok;
}

}  // namespace

bool exact_engine_evidence(std::string_view text) {
  constexpr std::string_view marker = "@sha256:";
  if (auto at = text.rfind(marker); at != std::string_view::npos) {
    std::string_view before = text.substr(0, at);
    while (!before.empty() && is_space(before.front())) before.remove_prefix(1);
    while (!before.empty() && is_space(before.back())) before.remove_suffix(1);
    return !before.empty() && is_hex64(text.substr(at + marker.size()));
  }
  constexpr std::string_view bare = "sha256:";
  return text.starts_with(bare) && is_hex64(text.substr(bare.size()));
}

int main_entry(int argc, char** argv) {
  // A closed pipe on stdout must not kill the process; writes report it instead.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  auto parsed = parse_args(args);
  if (!parsed) {
    // One diagnostic per line: control characters of a quoted text stay escaped.
    write_stderr("[bench] harness failure: " + jsonval::escape_controls(parsed.error().display()) +
                 "\n");
    return 1;
  }
  if (auto* info = std::get_if<InfoOutput>(&*parsed)) {
    if (info->to_stderr)
      write_stderr(info->text);
    else
      write_stdout(info->text);
    return 0;
  }
  return 0;
}

}  // namespace run_driver
