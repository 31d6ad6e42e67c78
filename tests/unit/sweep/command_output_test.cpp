#include "sweep/supervise/command_output.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sweep/supervise/stop_signal.hpp"

#include <chrono>
#include <string>
#include <thread>

namespace {

// A command that writes far more than is kept still runs to its end (its pipe
// is drained) and what is kept stops at the bound.
TEST(CommandOutput, KeepsAtMostTheBoundOfAStreamAndDrainsTheRest) {
  const auto r = sweep::command_output(
      {"sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; echo done >&2"}, 20,
      1 << 20);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), std::size_t{1} << 20);
  EXPECT_EQ(r.err.size(), std::size_t{1} << 20);
}

TEST(CommandOutput, ACommandThatNeverStopsPrintingIsEndedAtItsTimeLimit) {
  const auto started = std::chrono::steady_clock::now();
  const auto r = sweep::command_output({"yes"}, 1, 4096);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.wait_status, -1);
  EXPECT_EQ(r.out.size(), 4096u);
  EXPECT_EQ(r.err, "(no answer within 1 s)");
}

// A stop signal gives up a question in flight at once, while an action is
// finished. Run in a child process: the signal is remembered process-wide.
TEST(CommandOutputDeathTest, AStopSignalGivesUpAQuestionAndFinishesAnAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    const char* seconds;  // how long the command takes
    sweep::OnStop on_stop;
    int exit_code;  // 0: given up within 2 s; 1: finished with status 0
  };
  for (const auto& c : {Case{"question", "30", sweep::OnStop::GiveUp, 0},
                        Case{"action", "1", sweep::OnStop::Finish, 1}}) {
    EXPECT_EXIT(
        {
          sweep::catch_stop_signals();
          std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(::getpid(), SIGINT);
          }).detach();
          const auto started = std::chrono::steady_clock::now();
          const auto r = sweep::command_output({"/bin/sleep", c.seconds}, 60,
                                               sweep::command_output_kept, c.on_stop);
          const bool quick = std::chrono::steady_clock::now() - started < std::chrono::seconds(2);
          if (quick && r.wait_status == -1 && r.err == "(given up at a stop signal)") std::_Exit(0);
          std::_Exit(r.ok() ? 1 : 2);
        },
        testing::ExitedWithCode(c.exit_code), "")
        << c.what;
  }
}

}  // namespace
