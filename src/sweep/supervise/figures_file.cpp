/*
 * Cuts text into lines and keeps those that parse as JSON objects with a string "kind";
 * read_figures does so for a bounded read of a file and masks the result.
 */
#include "sweep/supervise/figures_file.hpp"

#include <boost/json/parse.hpp>

#include "sweep/supervise/exchange_files.hpp"
#include "sweep/supervise/stream_mask.hpp"

namespace sweep {
namespace {

namespace bj = boost::json;

// The length is checked first, so an overlong line is not parsed at all.
bool is_figure(std::string_view line) {
  if (line.size() > figure_line_max_bytes) return false;
  boost::system::error_code ec;
  const bj::value v = bj::parse(bj::string_view(line.data(), line.size()), ec);
  if (ec || !v.is_object()) return false;
  const auto* kind = v.get_object().if_contains("kind");
  return kind != nullptr && kind->is_string();
}

}  // namespace

std::vector<std::string> figure_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // A last line without a newline is still looked at: "a\nb" yields "a", then "b".
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (is_figure(line)) out.emplace_back(line);
  }
  return out;
}

std::vector<std::string> read_figures(const std::string& path,
                                      const std::vector<std::string>& secrets) {
  const auto text = read_range(path, 0, figures_max_bytes);
  if (!text) return {};
  auto lines = figure_lines(*text);
  // Masking follows the filter, so lines are judged as they were written.
  for (auto& line : lines) line = masked_all(std::move(line), secrets);
  return lines;
}

}  // namespace sweep
