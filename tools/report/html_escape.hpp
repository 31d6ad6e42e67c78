#pragma once
// Text from the records placed into the HTML page, as element content or as
// a quoted attribute value.
#include <string>
#include <string_view>

namespace report {

// Escapes & < > " and '; control characters other than tab and newline,
// which HTML does not allow in text, become U+FFFD. Bytes are otherwise
// copied: record text has passed the JSON reader's UTF-8 check.
std::string html_escape(std::string_view text);

}  // namespace report
