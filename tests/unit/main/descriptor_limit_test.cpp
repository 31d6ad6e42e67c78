/*
 * Checks how many descriptors a run needs and that the soft open-file limit is raised to the hard
 * one, which changes the limits of the test process itself.
 */
#include "main/descriptor_limit.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

TEST(DescriptorLimit, ShortfallLineGivesTheNumbers) {
  // 64 sockets, 3 for each of 4 loops, 3 standard, 16 spare.
  EXPECT_EQ(descriptor_limit::needed(64, 4), 95u);
  EXPECT_EQ(descriptor_limit::needed(0, 1), 23u);
  // A limit equal to the need is enough, so there is nothing to report.
  EXPECT_EQ(descriptor_limit::shortfall_line(95, 64, 4), std::nullopt);
  EXPECT_EQ(descriptor_limit::shortfall_line(40, 64, 4),
            "[bench] open-file limit 40 is below the 95 descriptors maxParallel 64 needs (64 "
            "sockets, 12 for 4 event loops, 19 other); requests beyond it fail as the harness's "
            "own: raise the hard limit (ulimit -Hn) or lower maxParallel");
}

TEST(DescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // Only the soft limit is lowered, as an unprivileged process could not raise the hard one again;
  // the minimum keeps it within the hard limit.
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const auto raised = descriptor_limit::raise_to_hard();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  if (before.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(raised, before.rlim_max);
  }
  ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
