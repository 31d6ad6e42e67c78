/*
 * Checks the log that an engine's output is piped into: the test writes to the descriptor from
 * write_fd, calls finish, and only then reads the file back. One test covers masking and the head
 * and tail bounds, the other an end of the pipe that stays open.
 */
#include "sweep/supervise/engine_log.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace {

// A file that cannot be opened reads as empty text.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What reaches the file goes through the pipe, the mask and the bound, and
// is appended after what an earlier run left there.
TEST(EngineLog, KeepsHeadAndTailOfAMaskedStreamAfterWhatWasThere) {
  test_support::TempDir dir;
  const std::string path = dir.write("1.engine.log", "earlier run\n");
  auto log = sweep::EngineLog::open(path, {64, 32}, {"sk-secret"});
  ASSERT_TRUE(log) << log.error();
  const int fd = (*log)->write_fd();
  const std::string start = "key sk-secret\n";
  ASSERT_EQ(::write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  // More than a Linux pipe holds by default, so this write completes only if the log drains the
  // pipe meanwhile.
  const std::string filler(100000, '.');
  ASSERT_EQ(::write(fd, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  // The secret is split over two writes, so masking each write alone would miss it.
  const std::string end = "\nlast words sk-se";
  ASSERT_EQ(::write(fd, end.data(), end.size()), static_cast<ssize_t>(end.size()));
  ASSERT_EQ(::write(fd, "cret\n", 5), 5);
  (*log)->finish();
  const std::string text = read_all(path);
  EXPECT_EQ(text.find("sk-secret"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("earlier run\nkey ***\n.")) << text;
  EXPECT_TRUE(text.ends_with("\nlast words ***\n")) << text;
  EXPECT_NE(text.find("bytes of the engine's output left out here"), std::string::npos);
  // 12 bytes of the earlier run, 64 of head, 32 of tail, and up to 100 for the notice between
  // them.
  EXPECT_LT(text.size(), 12u + 64 + 32 + 100);
}

// A process that escaped the stop keeps the pipe open: the log still ends.
TEST(EngineLog, FinishesWithinItsBoundWhenTheWriteEndOutlivesTheEngine) {
  test_support::TempDir dir;
  const std::string path = (dir.path() / "2.engine.log").string();
  auto log = sweep::EngineLog::open(path, {}, {});
  ASSERT_TRUE(log);
  // The child inherits the write end, so closing the parent's copy brings no end of file.
  const pid_t holder = ::fork();
  if (holder == 0) {
    (void)!::write((*log)->write_fd(), "held\n", 5);
    ::pause();
    ::_exit(0);
  }
  (*log)->close_write_end();
  const auto start = std::chrono::steady_clock::now();
  (*log)->finish(0.3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(read_all(path), "held\n");
}

}  // namespace
