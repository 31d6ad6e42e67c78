/*
 * Masks registered secrets and adds the newline before writing, so text and line end share one
 * write_all call.
 */
#include "protocol/diagnostic_line.hpp"

#include <unistd.h>

#include <string>

#include "protocol/descriptor_write.hpp"
#include "protocol/secret_mask.hpp"

namespace protocol {

void write_diagnostic(std::string_view line) {
  std::string text = masked(std::string(line));
  text += '\n';
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace protocol
