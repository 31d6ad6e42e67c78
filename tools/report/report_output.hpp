#pragma once
// Where the program's texts go: the report to standard output, its own
// notes to standard error, pages and tables to files.
#include <string>
#include <string_view>

namespace report {

// Written and flushed at once, so live progress shows as it happens.
void put(std::string_view text);

// One line "morvane-report: <text>" on standard error, escaped for a
// terminal: file names and record text may hold anything.
void note(std::string_view text);

// Whether the whole text reached the file.
bool write_file(const std::string& path, std::string_view text);

}  // namespace report
