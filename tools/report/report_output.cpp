/*
 * Thin wrappers for the program's output channels.
 */
#include "report/report_output.hpp"

#include <cstdio>
#include <fstream>

#include "protocol/diagnostic_line.hpp"
#include "report/text_format.hpp"

namespace report {

void put(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void note(std::string_view text) { protocol::write_diagnostic("morvane-report: " + plain(text)); }

bool write_file(const std::string& path, std::string_view text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing flushes the buffer, so a late write error, such as a full disk, shows in the state
  // tested next. A failed open also ends as false.
  file.close();
  return static_cast<bool>(file);
}

}  // namespace report
