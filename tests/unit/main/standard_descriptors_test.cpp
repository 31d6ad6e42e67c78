#include "main/standard_descriptors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

bool is_dev_null(int fd) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && S_ISCHR(a.st_mode) &&
         a.st_rdev == b.st_rdev;
}

// Runs `body` in a child whose descriptors it may close; the child's exit
// status says whether every check held.
int in_child(bool (*body)()) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A closed output stays closed for writing: a write fails rather than
// vanish into /dev/null, so lost records can be told.
TEST(StandardDescriptors, ClosedOnesLeadToDevNullAndOpenOnesStay) {
  // Standard output closed: the next descriptor opened must not become 1.
  EXPECT_EQ(in_child([] {
              ::close(1);
              standard_descriptors::reserve();
              const int next = ::open("/dev/zero", O_RDONLY);
              return is_dev_null(1) && next > 2;
            }),
            0);
  // All three closed.
  EXPECT_EQ(in_child([] {
              ::close(0);
              ::close(1);
              ::close(2);
              standard_descriptors::reserve();
              return is_dev_null(0) && is_dev_null(1) && is_dev_null(2) &&
                     (::fcntl(0, F_GETFL) & O_ACCMODE) == O_RDONLY && ::write(1, "x", 1) == -1 &&
                     errno == EBADF;
            }),
            0);
  // Only error closed, with a pipe on output: the pipe stays where it is.
  EXPECT_EQ(in_child([] {
              int p[2];
              if (::pipe(p) != 0 || ::dup2(p[1], 1) != 1) return false;
              ::close(2);
              standard_descriptors::reserve();
              struct stat st {};
              return ::fstat(1, &st) == 0 && S_ISFIFO(st.st_mode) && is_dev_null(2);
            }),
            0);
}

}  // namespace
