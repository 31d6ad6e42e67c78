#include "corpus/text_lines.hpp"

#include "text/utf8.hpp"

namespace corpus {

std::vector<std::string_view> non_empty_lines(std::string_view text) {
  // Editors on some systems start a UTF-8 file with a byte-order mark.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    const bool has_lf = lf != std::string_view::npos;
    if (!has_lf) lf = text.size();
    std::string_view line = text.substr(pos, lf - pos);
    if (has_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = ::text::trim_white_space(line);
    if (!line.empty()) lines.push_back(line);
    pos = lf + 1;
  }
  return lines;
}

}  // namespace corpus
