#pragma once
// Running a measurement in a forked child, so that its CPU time and peak
// memory are its own and not the benchmark's, and reading back its figures.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <type_traits>

#include "jsonval/json_text.hpp"

namespace bench {

// Runs `measure` in a forked child and returns what it returned, sent back
// through a pipe as bytes; throws when the child fails. The caller must not
// have started threads.
template <class Figures>
Figures run_in_child(const std::function<Figures()>& measure) {
  static_assert(std::is_trivially_copyable_v<Figures>, "sent through a pipe as bytes");
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(fds[0]);
    int status = 1;
    try {
      const Figures f = measure();
      if (::write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f)) status = 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[bench] client failed: %s\n",
                   jsonval::escape_controls(e.what()).c_str());
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  Figures f{};
  const ssize_t n = ::read(fds[0], &f, sizeof f);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (n != static_cast<ssize_t>(sizeof f) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the measuring child failed");
  return f;
}

}  // namespace bench
