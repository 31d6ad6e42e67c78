/*
 * Checks the background monitor that reads a GPU sampler at a fixed period and keeps the results
 * as samples. A scripted sampler counts its passes and can block one, which lets the tests place a
 * stop in the middle of a reading without guessing at timing. The fixture runs one io_context on
 * two threads; stop() is spawned there and the test thread watches its future. Snapshots are
 * compared after the stop has completed, because a pass is counted on entry, before its sample can
 * be in the history.
 */
#include "power/run_monitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace power {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A sampler that counts its passes and can hold a pass inside its reading
// until the test lets it go.
class ScriptedSampler final : public GpuSampler {
 public:
  // Counts the pass on entry, wakes the waiting test, then blocks while a hold is set. The wait
  // gives up the mutex, so release() and passes() still work during a held pass.
  GpuReading read() const override {
    std::unique_lock lock(mutex_);
    ++passes_;
    // Not cleared by release(), so wait_until_held() can tell one hold per sampler; after a second
    // hold it would return the old number at once.
    if (hold_) held_pass_ = passes_;
    entered_.notify_all();
    released_.wait(lock, [&] { return !hold_; });
    return {250.0, 10.0, {{8, 1300.0, 0}}};
  }

  // read() keeps the mutex except while it waits, so a hold falls between two readings and catches
  // the next one on entry.
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    released_.notify_all();
  }
  // The number of the pass now held, or 0 when none got held in time.
  int wait_until_held() const {
    std::unique_lock lock(mutex_);
    // The time limit makes a monitor that has stopped sampling fail the test instead of hanging
    // it.
    entered_.wait_for(lock, 10s, [&] { return held_pass_ != 0; });
    return held_pass_;
  }
  // Returns once pass n has begun; its sample may not be recorded yet, so a test must stop the
  // monitor before it counts samples.
  bool wait_for_passes(int n) const {
    std::unique_lock lock(mutex_);
    return entered_.wait_for(lock, 10s, [&] { return passes_ >= n; });
  }
  int passes() const {
    std::lock_guard lock(mutex_);
    return passes_;
  }

 private:
  // Mutable, like the members below, because read() is const in the interface but has to lock,
  // count and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable entered_;
  mutable std::condition_variable released_;
  mutable int passes_ = 0;
  mutable int held_pass_ = 0;
  bool hold_ = false;
};

// The program's shape: one io_context run by several threads.
class MonitorRuntime : public ::testing::Test {
 protected:
  // With two threads, a pass that blocks one of them in read() leaves the other free to run
  // stop().
  void SetUp() override {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ctx_.run(); });
  }
  void TearDown() override {
    // The guard keeps run() from returning while no work is queued, so it must go, and the context
    // must stop, before the joins; otherwise the threads would never finish.
    work_.reset();
    ctx_.stop();
    for (auto& t : threads_) t.join();
  }

  // Runs stop() on the context's threads and hands back a future, so the test thread can put a
  // time limit on it.
  std::future<void> stop_async(RunMonitor& monitor) {
    return asio::co_spawn(ctx_, monitor.stop(), asio::use_future);
  }

  asio::io_context ctx_;
  // Declared after ctx_ because members are initialised in declaration order and the guard is made
  // from the context.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ctx_);
  std::vector<std::jthread> threads_;
};

TEST_F(MonitorRuntime, SamplesAtOnceAndStopsWithoutWaitingForTheTick) {
  auto sampler = std::make_shared<ScriptedSampler>();
  auto begin = Clock::now();
  // With a period of one hour, the first sample can come only from a pass made at the start, and a
  // stop that waited for the next tick would miss the five-second limit.
  auto monitor = RunMonitor::start(ctx_.get_executor(), sampler, 1h);
  ASSERT_TRUE(sampler->wait_for_passes(1));

  auto stop_begin = Clock::now();
  ASSERT_EQ(stop_async(monitor).wait_for(5s), std::future_status::ready);
  EXPECT_LT(Clock::now() - stop_begin, 1s);

  auto samples = monitor.snapshot();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_GE(samples[0].at, begin);
  EXPECT_EQ(samples[0].watts, 250.0);
  EXPECT_EQ(samples[0].vram_gb, 10.0);
  EXPECT_EQ(samples[0].throttle, (std::vector<records::ThrottleReading>{{8, 1300.0, 0}}));
  // One sample of 250 W is both the mean and the peak.
  EXPECT_EQ(monitor.power_between(begin, Clock::now()), (records::PowerStats{250.0, 250.0}));
  EXPECT_EQ(monitor.vram_peak_gb(), 10.0);
  EXPECT_EQ(monitor.throttle_samples().size(), 1u);
}

TEST_F(MonitorRuntime, APassUnderWayAtStopIsKeptAndNothingFollowsIt) {
  auto sampler = std::make_shared<ScriptedSampler>();
  auto monitor = RunMonitor::start(ctx_.get_executor(), sampler, 5ms);
  ASSERT_TRUE(sampler->wait_for_passes(3));
  sampler->hold();
  // The number of the blocked pass; if the monitor is right, it is also the final count of
  // samples, since each pass from 1 up to it leaves one.
  int held_pass = sampler->wait_until_held();
  ASSERT_GT(held_pass, 0);

  auto stopped = stop_async(monitor);
  // The timeout is the wanted result: stop() must not complete while the reading is still blocked.
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout) << "stop skipped the running pass";
  sampler->release();
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);

  auto at_stop = monitor.snapshot().size();
  EXPECT_EQ(at_stop, static_cast<std::size_t>(held_pass));
  std::this_thread::sleep_for(50ms);  // ten periods
  EXPECT_EQ(monitor.snapshot().size(), at_stop);
  // The sample count could stay still while the task went on reading, so the sampler's own count
  // is checked as well.
  EXPECT_EQ(sampler->passes(), held_pass);
}

TEST_F(MonitorRuntime, KeepsSamplingOnThePeriodInOrder) {
  auto sampler = std::make_shared<ScriptedSampler>();
  auto monitor = RunMonitor::start(ctx_.get_executor(), sampler, 10ms);
  ASSERT_TRUE(sampler->wait_for_passes(5));
  ASSERT_EQ(stop_async(monitor).wait_for(5s), std::future_status::ready);

  auto samples = monitor.snapshot();
  ASSERT_GE(samples.size(), 5u);
  // Strictly increasing times rule out both reordering and a sample recorded twice.
  for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_LT(samples[i - 1].at, samples[i].at);
  EXPECT_EQ(monitor.throttle_samples().size(), samples.size());
  // A second stop has nothing left to do.
  EXPECT_EQ(stop_async(monitor).wait_for(5s), std::future_status::ready);
}

// Samples are still taken when there is no GPU to read; they carry a time but no values, and the
// summaries must come out empty rather than zero.
TEST_F(MonitorRuntime, NullSamplerGivesSamplesWithoutValues) {
  auto monitor = RunMonitor::start(ctx_.get_executor(), std::make_shared<NullSampler>(), 5ms);
  auto deadline = Clock::now() + 10s;
  while (monitor.snapshot().size() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(stop_async(monitor).wait_for(5s), std::future_status::ready);

  auto samples = monitor.snapshot();
  ASSERT_GE(samples.size(), 2u);
  for (const auto& s : samples) {
    EXPECT_FALSE(s.watts.has_value());
    EXPECT_FALSE(s.vram_gb.has_value());
    EXPECT_TRUE(s.throttle.empty());
  }
  EXPECT_EQ(monitor.power_between(samples.front().at, samples.back().at), records::PowerStats{});
  EXPECT_EQ(monitor.vram_peak_gb(), std::nullopt);
  EXPECT_TRUE(monitor.throttle_samples().empty());
}

// Dropping the monitor without stop() must still end the task. The end may come a little later on
// another thread, so the test polls until its own pointer is the last share of the sampler.
TEST_F(MonitorRuntime, DroppingAMonitorUnstoppedEndsItsTask) {
  auto sampler = std::make_shared<ScriptedSampler>();
  {
    auto monitor = RunMonitor::start(ctx_.get_executor(), sampler, 5ms);
    ASSERT_TRUE(sampler->wait_for_passes(1));
  }
  // The task's share of the sampler goes when it ends.
  auto deadline = Clock::now() + 10s;
  while (sampler.use_count() > 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(sampler.use_count(), 1);
}

}  // namespace
}  // namespace power
