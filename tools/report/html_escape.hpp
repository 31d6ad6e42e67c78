#pragma once
// Text from the records and the run's standard error placed into the HTML
// page, as element content or as a quoted attribute value.
#include <string>
#include <string_view>

namespace report {

// Escapes & < > " and '. Replaced by U+FFFD: control characters other than
// tab and newline, which HTML does not allow in text; bidirectional controls
// (embeddings, overrides, isolates and the directional marks), which would
// reorder the text around them; and bytes that are not UTF-8.
std::string html_escape(std::string_view text);

}  // namespace report
