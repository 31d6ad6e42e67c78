#include "protocol/descriptor_write.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace {

TEST(WriteAll, ClosedOutputFails) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads: writes fail with EPIPE (SIGPIPE ignored below)
  auto old = ::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(protocol::write_all(fds[1], "{}\n"));
  ::signal(SIGPIPE, old);
  ::close(fds[1]);
}

// A reader that is behind a non-blocking pipe gets the whole text late,
// never part of it.
TEST(WriteAll, NonBlockingOutputWaitsForTheReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  const std::string text(1 << 20, 'x');  // far beyond a pipe's buffer
  std::string read_back;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) read_back.append(buffer, n);
  });
  EXPECT_TRUE(protocol::write_all(fds[1], text));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(read_back.size(), text.size());
}

}  // namespace
