#include "sweep/supervise/process_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(ProcessTree, ReadsAStatLineWhoseNameHoldsSpacesAndParentheses) {
  const auto e = sweep::parse_proc_stat("4242 (my (odd) name) S 17 4242 4243 0 -1 4194560 ...");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->pid, 4242);
  EXPECT_EQ(e->ppid, 17);
  EXPECT_EQ(e->pgid, 4242);
  EXPECT_EQ(e->state, 'S');
  EXPECT_FALSE(sweep::parse_proc_stat("garbage"));
}

TEST(ProcessTree, DescendantsFollowEveryChainFromTheRootOnly) {
  // 10 is the controller; 11 its launcher child with a worker 12; 13 a
  // daemon reparented to 10 with its own child 14; 20 and 21 belong to
  // someone else.
  const std::vector<sweep::ProcEntry> table{{1, 0, 'S'},   {10, 1, 'S'},  {11, 10, 'S'},
                                            {12, 11, 'Z'}, {13, 10, 'S'}, {14, 13, 'R'},
                                            {20, 1, 'S'},  {21, 20, 'S'}};
  auto below = sweep::descendants_of(10, table);
  std::vector<pid_t> pids;
  for (const auto& e : below) pids.push_back(e.pid);
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<pid_t>{11, 12, 13, 14}));
  EXPECT_TRUE(sweep::descendants_of(14, table).empty());
}

}  // namespace
