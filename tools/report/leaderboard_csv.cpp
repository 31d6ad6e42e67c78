#include "report/leaderboard_csv.hpp"

#include <cstdio>

#include "report/leaderboard_columns.hpp"

namespace report {

namespace {

// The characters a terminal or an editor acts on rather than shows, written
// as \uXXXX: C0 controls other than tab, CR and LF (ESC starts terminal
// sequences, NUL ends C strings), DEL, C1 controls and the bidirectional
// controls that reorder what a reader sees. Everything else stays as it is.
std::string defuse_controls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto escaped = [&](unsigned code) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", code);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) {
      escaped(c);
    } else if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
      escaped(next(1));
      i += 1;
    } else if (c == 0xd8 && next(1) == 0x9c) {
      escaped(0x061c);
      i += 1;
    } else if (c == 0xe2 && next(1) == 0x80 &&
               (next(2) == 0x8e || next(2) == 0x8f || (next(2) >= 0xaa && next(2) <= 0xae))) {
      escaped(0x2000 + (next(2) - 0x80));
      i += 2;
    } else if (c == 0xe2 && next(1) == 0x81 && next(2) >= 0xa6 && next(2) <= 0xa9) {
      escaped(0x2040 + (next(2) - 0x80));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string csv_field(std::string text) {
  text = defuse_controls(text);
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
