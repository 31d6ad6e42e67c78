#include "phases/diagnostic_line.hpp"

#include <unistd.h>

#include <string>

#include "protocol/emitter.hpp"

namespace phases {

void write_diagnostic(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)protocol::write_all(STDERR_FILENO, text);
}

}  // namespace phases
