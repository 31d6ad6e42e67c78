#include "report/leaderboard_csv.hpp"

#include "report/leaderboard_columns.hpp"

namespace report {

std::string csv_field(std::string text) {
  // A leading tab or carriage return starts a formula in some spreadsheets too.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
    text.insert(0, "'");
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string leaderboard_csv(const std::vector<LeaderTable>& tables) {
  std::string out;
  for (const auto& c : leader_columns)
    if (in_csv(c, tables)) out += (out.empty() ? "" : ",") + std::string(c.csv_heading);
  out += "\r\n";
  for (const auto& t : tables)
    for (const auto& row : t.rows) {
      bool first = true;
      for (const auto& c : leader_columns) {
        if (!in_csv(c, tables)) continue;
        const auto field = c.csv({t, row});
        out += (first ? "" : ",") + (c.csv_text ? csv_field(field) : field);
        first = false;
      }
      out += "\r\n";
    }
  return out;
}

}  // namespace report
