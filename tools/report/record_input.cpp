/*
 * Reads a run line by line into a RunModel while reporting progress. Each line goes through
 * apply_line, whose outcome decides whether a note, a record line or a redrawn status line is
 * printed. The status line is cleared before a note and when reading ends, so other text does not
 * land on it.
 */
#include "report/record_input.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "report/line_reader.hpp"
#include "report/progress.hpp"
#include "report/report_output.hpp"

namespace report {
namespace {

// The status line redrawn in place, cut to the terminal's width so it never
// wraps (a wrapped line could not be redrawn).
class StatusLine {
 public:
  void draw(const std::string& text) {
    winsize ws{};
    // 80 is the fallback when the size can't be read. The check for more than 1 column keeps width
    // - 1 above zero; one column stays free, so 80 allows 79 bytes.
    std::size_t width = 80;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col;
    put("\r\x1b[2K" + text.substr(0, width - 1));
    shown_ = true;
  }
  void clear() {
    // Nothing is written unless a line is showing, so output that is not a terminal gets no escape
    // codes.
    if (shown_) put("\r\x1b[2K");
    shown_ = false;
  }

 private:
  bool shown_ = false;
};

}  // namespace

std::string display_name(const std::string& input) {
  return input.empty() || input == "-" ? "standard input" : input;
}

int open_input(const std::string& input) {
  if (input.empty() || input == "-") return STDIN_FILENO;
  return ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
}

ReadOutcome read_records(int fd, const std::string& name, bool show_progress) {
  const bool tty = show_progress && ::isatty(STDOUT_FILENO) == 1;
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  ReadOutcome out;
  StatusLine status;
  LineReader reader(fd);
  std::string line;
  std::size_t line_number = 0;
  for (;;) {
    // The finite limit on a terminal lets the status line's elapsed time move on while no record
    // arrives.
    const auto st = reader.next(line, tty ? 1000 : -1);
    if (st == LineReader::Status::End) break;
    if (st == LineReader::Status::Error) {
      // errno is saved at once, before a later call can overwrite it.
      out.error = errno;
      break;
    }
    if (st == LineReader::Status::Timeout) {
      status.draw(status_line(out.run, elapsed()));
      continue;
    }
    ++line_number;
    LineOutcome outcome;
    if (st == LineReader::Status::Overlong) {
      // An overlong line never reaches apply_line, so it is counted here.
      ++out.run.lines;
      ++out.run.skipped;
      outcome = {LineKind::Skipped, "line too long"};
    } else {
      outcome = apply_line(out.run, line);
    }
    if (!outcome.note.empty()) {
      status.clear();
      note(name + " line " + std::to_string(line_number) +
           (outcome.kind == LineKind::Skipped ? " skipped: " : ": ") + outcome.note);
    }
    if (!show_progress || outcome.kind == LineKind::Blank || outcome.kind == LineKind::Skipped) {
      // Redrawn because a note may just have cleared it.
      if (tty) status.draw(status_line(out.run, elapsed()));
      continue;
    }
    if (tty)
      status.draw(status_line(out.run, elapsed()));
    else
      put(record_line(out.run, outcome.kind, elapsed()) + "\n");
  }
  status.clear();
  return out;
}

}  // namespace report
