/*
 * Runs LineReader over real file descriptors, so partial lines, end of input, size limits and read
 * failures come from actual system calls. One thread plays both sides: a test writes a fragment
 * that fits the pipe's buffer, then calls next and checks the status and the line.
 */
#include "report/line_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace report {
namespace {

// An end that is closed is held as -1, so TearDown closes only what is still open.
class Pipe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  void write_text(const std::string& s) {
    ASSERT_EQ(::write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void close_writer() {
    ::close(fds_[1]);
    // Without this TearDown would close the same descriptor number twice.
    fds_[1] = -1;
  }
  int reader_fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(Pipe, HandsOverEachLineAsSoonAsItsNewlineArrives) {
  LineReader reader(reader_fd());
  std::string line;
  write_text("{\"a\":");
  // A timeout keeps the partial text; the next write completes it.
  EXPECT_EQ(reader.next(line, 50), LineReader::Status::Timeout);
  write_text("1}\n{\"b\"");
  ASSERT_EQ(reader.next(line, 50), LineReader::Status::Line);
  EXPECT_EQ(line, "{\"a\":1}");
  EXPECT_EQ(reader.next(line, 50), LineReader::Status::Timeout);
  write_text(":2}\n\n");
  ASSERT_EQ(reader.next(line, 50), LineReader::Status::Line);
  EXPECT_EQ(line, "{\"b\":2}");
  ASSERT_EQ(reader.next(line, 50), LineReader::Status::Line);
  EXPECT_EQ(line, "");
  write_text("tail without newline");
  close_writer();
  ASSERT_EQ(reader.next(line, 50), LineReader::Status::Line);
  EXPECT_EQ(line, "tail without newline");
  EXPECT_EQ(reader.next(line, 50), LineReader::Status::End);
}

TEST_F(Pipe, OverlongLineIsReportedOnceAndDropped) {
  LineReader reader(reader_fd(), 16);
  std::string line;
  write_text(std::string(40, 'x'));
  EXPECT_EQ(reader.next(line, 50), LineReader::Status::Overlong);
  // The y's continue the line already reported, so they bring no second report. The z's start a
  // new one.
  write_text(std::string(40, 'y') + "\nshort\n" + std::string(40, 'z'));
  ASSERT_EQ(reader.next(line, 50), LineReader::Status::Line);
  EXPECT_EQ(line, "short");
  EXPECT_EQ(reader.next(line, 50), LineReader::Status::Overlong);
  close_writer();
  // The dropped z's are not handed out as an unterminated last line.
  EXPECT_EQ(reader.next(line, 50), LineReader::Status::End);
}

TEST_F(Pipe, LineOverTheLimitIsOverlongEvenWhenItArrivesWhole) {
  LineReader reader(reader_fd(), 4);
  std::string line;
  // "fine" has exactly 4 characters, so a line at the limit passes.
  write_text("toolong\nfine\n");
  close_writer();
  EXPECT_EQ(reader.next(line, 50), LineReader::Status::Overlong);
  ASSERT_EQ(reader.next(line, 50), LineReader::Status::Line);
  EXPECT_EQ(line, "fine");
  EXPECT_EQ(reader.next(line, 50), LineReader::Status::End);
}

// The line the limit cuts is dropped, not handed out as if it were whole.
TEST_F(Pipe, StopsAtTheInputLimit) {
  // At most 10 bytes in all: "abc\n" and "de\n" take 7, and the limit falls inside "fghijk". The
  // writer stays open, so End can only come from the limit.
  LineReader reader(reader_fd(), 64, 10);
  std::string line;
  write_text("abc\nde\nfghijk\nnever\n");
  EXPECT_FALSE(reader.cut());
  ASSERT_EQ(reader.next(line, 50), LineReader::Status::Line);
  EXPECT_EQ(line, "abc");
  ASSERT_EQ(reader.next(line, 50), LineReader::Status::Line);
  EXPECT_EQ(line, "de");
  EXPECT_EQ(reader.next(line, 50), LineReader::Status::End);
  EXPECT_TRUE(reader.cut());
}

TEST(LineReader, ReadFailureIsAnError) {
  const int dir = ::open("/", O_RDONLY | O_CLOEXEC);  // readable by poll, not by read
  ASSERT_GE(dir, 0);
  LineReader reader(dir);
  std::string line;
  // Opening a directory for reading works, but read() on it fails, and that must not look like
  // End.
  EXPECT_EQ(reader.next(line, 1000), LineReader::Status::Error);
  ::close(dir);
}

}  // namespace
}  // namespace report
