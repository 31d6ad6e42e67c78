#include "client_figures.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <type_traits>

#include "jsonval/json_text.hpp"
#include "jsonval/numeric.hpp"

namespace bench {

namespace {

static_assert(std::is_trivially_copyable_v<ClientFigures>, "sent through a pipe as bytes");

double cpu_seconds(const rusage& u) {
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

ClientFigures measure_here(const std::function<ClientTimings()>& measure) {
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const ClientTimings t = measure();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  ClientFigures f;
  f.cpu_s = cpu_seconds(after) - cpu_seconds(before);
  f.peak_rss_mb = static_cast<double>(after.ru_maxrss) / 1024.0;
  f.text_events = static_cast<double>(t.ttft_ms.size() + t.itl_ms.size());
  f.completed = t.completed;
  f.duration_s = t.duration_s;
  f.ttft_p50_ms = jsonval::percentile(t.ttft_ms, 50).value_or(-1);
  f.ttft_p99_ms = jsonval::percentile(t.ttft_ms, 99).value_or(-1);
  f.itl_p99_ms = jsonval::percentile(t.itl_ms, 99).value_or(-1);
  return f;
}

}  // namespace

ClientFigures measure_in_child(const std::function<ClientTimings()>& measure) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(fds[0]);
    int status = 1;
    try {
      const ClientFigures f = measure_here(measure);
      if (::write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f)) status = 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[bench] client failed: %s\n",
                   jsonval::escape_controls(e.what()).c_str());
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  ClientFigures f;
  const ssize_t n = ::read(fds[0], &f, sizeof f);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (n != static_cast<ssize_t>(sizeof f) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the measuring child failed");
  return f;
}

}  // namespace bench
