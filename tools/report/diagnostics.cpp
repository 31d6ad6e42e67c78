#include "report/diagnostics.hpp"

#include "report/html_escape.hpp"
#include "report/text_format.hpp"

namespace report {
namespace {

constexpr std::string_view prefix = "[bench] ";

std::string tail_note(const Diagnostics& d) {
  std::string out;
  if (d.left_out > 0) out += std::to_string(d.left_out) + " more [bench] lines not shown";
  if (d.other > 0)
    out += (out.empty() ? "" : "; ") + std::to_string(d.other) + " other lines left out";
  return out;
}

}  // namespace

Diagnostics bench_lines(std::string_view text, std::size_t limit) {
  Diagnostics d;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(prefix)) {
      if (d.lines.size() < limit)
        d.lines.emplace_back(line);
      else
        ++d.left_out;
    } else if (line.find_first_not_of(" \t") != std::string_view::npos) {
      ++d.other;
    }
  }
  return d;
}

std::string diagnostics_text(const Diagnostics& d, std::string_view source) {
  if (d.lines.empty() && d.left_out == 0) return {};
  std::string out = "\nDiagnostics (" + plain(source) + ")\n";
  for (const auto& l : d.lines) out += "  " + plain(l) + "\n";
  if (const auto note = tail_note(d); !note.empty()) out += "  (" + note + ")\n";
  return out;
}

std::string diagnostics_html(const Diagnostics& d, std::string_view source) {
  if (d.lines.empty() && d.left_out == 0) return {};
  std::string out = "<h2>Diagnostics</h2><p class=\"sub\">" + html_escape(source) +
                    "</p><pre class=\"diagnostics\">";
  for (const auto& l : d.lines) out += html_escape(l) + "\n";
  out += "</pre>";
  if (const auto note = tail_note(d); !note.empty())
    out += "<p class=\"sub\">" + html_escape(note) + "</p>";
  return out + "\n";
}

}  // namespace report
