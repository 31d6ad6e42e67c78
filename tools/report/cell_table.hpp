#pragma once
// A table as its cells' plain text, written for a terminal or into a page.
// The report's tables are defined once as lists of columns; each becomes a
// CellTable, so the text and the HTML writer show the same cells.
#include <string>
#include <utility>
#include <vector>

namespace report {

struct CellTable {
  std::string css_class;                       // the HTML table's class
  std::vector<std::string> header;             // one heading per column
  std::string align;                           // 'l' or 'r' per column
  std::vector<std::vector<std::string>> rows;  // unescaped cell text
  std::vector<std::string> row_class;          // per row, "" for none (HTML only)
};

// A table's header from its list of columns: each column has a `heading`
// and an `align`, and makes its cell of a row with `cell`.
template <class Columns>
CellTable empty_table(std::string css_class, const Columns& columns) {
  CellTable t;
  t.css_class = std::move(css_class);
  for (const auto& c : columns) {
    t.header.emplace_back(c.heading);
    t.align += c.align;
  }
  return t;
}

template <class Columns, class Row>
void append_row(CellTable& t, const Columns& columns, const Row& row, std::string row_class = {}) {
  auto& cells = t.rows.emplace_back();
  for (const auto& c : columns) cells.push_back(c.cell(row));
  t.row_class.push_back(std::move(row_class));
}

// Aligned columns for a terminal, every cell escaped (see render_table).
std::string text_table(const CellTable& table);

// An HTML table, every cell escaped; left-aligned columns get class "l".
std::string html_table(const CellTable& table);

}  // namespace report
