/*
 * Walks the text once and returns a view of each line that is not blank, with its line number and
 * indent.
 */
#include "corpus/text_lines.hpp"

#include "text/utf8.hpp"

namespace corpus {

std::vector<TextLine> non_empty_lines(std::string_view text) {
  // Editors on some systems start a UTF-8 file with a byte-order mark.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  std::vector<TextLine> lines;
  std::size_t pos = 0;
  for (std::size_t number = 1; pos < text.size(); ++number) {
    std::size_t lf = text.find('\n', pos);
    const bool has_lf = lf != std::string_view::npos;
    if (!has_lf) lf = text.size();
    std::string_view line = text.substr(pos, lf - pos);
    if (has_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = ::text::trim_white_space(line);
    if (!trimmed.empty())
      lines.push_back({trimmed, number, static_cast<std::size_t>(trimmed.data() - line.data())});
    pos = lf + 1;
  }
  return lines;
}

}  // namespace corpus
