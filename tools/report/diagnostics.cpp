/*
 * Sorts a run's standard error, line by line, into kept lines and counts, then renders the outcome
 * as plain text or HTML. Both renderings use the same test for whether to appear and the same
 * closing note on what was left out, so they agree on content and differ only in markup and
 * escaping.
 */
#include "report/diagnostics.hpp"

#include "report/html_escape.hpp"
#include "report/text_format.hpp"

namespace report {
namespace {

constexpr std::string_view prefix = "[bench] ";

// Only whole multiples of 1048576 are shortened: 4194304 reads "4 MiB", 1500000 reads "1500000
// bytes".
std::string byte_count(std::size_t bytes) {
  if (bytes > 0 && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string tail_note(const Diagnostics& d) {
  std::string out;
  const auto add = [&](const std::string& part) { out += (out.empty() ? "" : "; ") + part; };
  if (d.left_out > 0) add(std::to_string(d.left_out) + " more [bench] lines not shown");
  if (d.other > 0) add(std::to_string(d.other) + " other lines left out");
  if (d.cut_after) add("only the first " + byte_count(*d.cut_after) + " were read");
  return out;
}

// Lines without the prefix don't open the section by themselves; their count appears only when
// something else does.
bool anything_to_show(const Diagnostics& d) {
  return !d.lines.empty() || d.left_out > 0 || d.cut_after;
}

}  // namespace

void take_stderr_line(Diagnostics& d, std::string_view line, std::size_t limit) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with(prefix)) {
    // Past the limit a line is counted but not stored, which bounds the number of lines held
    // however many arrive.
    if (d.lines.size() < limit)
      d.lines.emplace_back(line);
    else
      ++d.left_out;
  } else if (line.find_first_not_of(" \t") != std::string_view::npos) {
    ++d.other;
  }
}

std::string diagnostics_text(const Diagnostics& d, std::string_view source) {
  if (!anything_to_show(d)) return {};
  std::string out = "\nDiagnostics (" + plain(source) + ")\n";
  for (const auto& l : d.lines) out += "  " + plain(l) + "\n";
  if (const auto note = tail_note(d); !note.empty()) out += "  (" + note + ")\n";
  return out;
}

std::string diagnostics_html(const Diagnostics& d, std::string_view source) {
  if (!anything_to_show(d)) return {};
  std::string out = "<h2>Diagnostics</h2><p class=\"sub\">" + html_escape(source) +
                    "</p><pre class=\"diagnostics\">";
  for (const auto& l : d.lines) out += html_escape(l) + "\n";
  out += "</pre>";
  if (const auto note = tail_note(d); !note.empty())
    out += "<p class=\"sub\">" + html_escape(note) + "</p>";
  return out + "\n";
}

}  // namespace report
