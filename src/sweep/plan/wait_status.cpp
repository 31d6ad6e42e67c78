/*
 * Puts a wait status into words that continue a sentence, as in "the harness was killed by signal
 * 9".
 */
#include "sweep/plan/wait_status.hpp"

#include <sys/wait.h>

namespace sweep {

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace sweep
