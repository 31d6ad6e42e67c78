/*
 * Renders one CellTable as terminal text or as HTML, cleaning each cell on the way out, so callers
 * store raw text and must not escape it beforehand.
 */
#include "report/cell_table.hpp"

#include "report/html_escape.hpp"
#include "report/text_format.hpp"

namespace report {
namespace {

std::string html_cell(const char* tag, const CellTable& t, std::size_t column,
                      const std::string& text) {
  // A column beyond the end of align counts as right-aligned.
  const bool left = column < t.align.size() && t.align[column] == 'l';
  return std::string("<") + tag + (left ? " class=\"l\">" : ">") + html_escape(text) + "</" + tag +
         ">";
}

}  // namespace

std::string text_table(const CellTable& t) {
  // Works on copies, so the same table can still be written as HTML.
  auto header = t.header;
  for (auto& heading : header) heading = plain(heading);
  auto rows = t.rows;
  for (auto& row : rows)
    for (auto& cell : row) cell = plain(cell);
  return render_table(header, rows, t.align);
}

std::string html_table(const CellTable& t) {
  std::string out = "<table class=\"" + html_escape(t.css_class) + "\"><thead><tr>";
  for (std::size_t i = 0; i < t.header.size(); ++i) out += html_cell("th", t, i, t.header[i]);
  out += "</tr></thead><tbody>";
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    // row_class may be shorter than rows; the rows past its end get a plain <tr>.
    const auto& row_class = r < t.row_class.size() ? t.row_class[r] : std::string();
    out += row_class.empty() ? "<tr>" : "<tr class=\"" + html_escape(row_class) + "\">";
    for (std::size_t i = 0; i < t.rows[r].size(); ++i) out += html_cell("td", t, i, t.rows[r][i]);
    out += "</tr>";
  }
  return out + "</tbody></table>";
}

}  // namespace report
