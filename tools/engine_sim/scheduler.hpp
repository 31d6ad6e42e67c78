#pragma once
// Admission of sequences into the simulated KV cache: at most `capacity`
// run at once, the rest wait in arrival order. Safe to use from several
// threads; a waiter is woken on its own executor.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <mutex>

namespace engine_sim {

class Scheduler;

// A seat in the running set; gives it back (to the next waiter) on destruction.
class Seat {
 public:
  Seat() = default;
  Seat(Scheduler* s, bool queued) : owner_(s), queued_(queued) {}
  Seat(Seat&& o) noexcept : owner_(o.owner_), queued_(o.queued_) { o.owner_ = nullptr; }
  Seat& operator=(Seat&& o) noexcept;
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;
  ~Seat() { release(); }
  void release();
  // The seat was granted after waiting in the queue.
  bool queued() const { return queued_; }

 private:
  Scheduler* owner_ = nullptr;
  bool queued_ = false;
};

struct SchedulerCounts {
  unsigned running = 0;
  unsigned waiting = 0;
  unsigned max_running = 0;
  unsigned max_waiting = 0;
};

class Scheduler {
 public:
  explicit Scheduler(unsigned capacity) : capacity_(capacity) {}

  // Waits (FIFO) until a seat is free. The caller must run on a strand or a
  // single-threaded executor so the wake-up cannot overtake the wait.
  boost::asio::awaitable<Seat> acquire();

  SchedulerCounts counts() const;
  void reset_peaks();

 private:
  friend class Seat;
  struct Waiter {
    boost::asio::steady_timer* timer;
    bool admitted = false;
  };
  void release();

  const unsigned capacity_;
  mutable std::mutex mu_;
  std::deque<Waiter*> queue_;
  SchedulerCounts counts_;
};

}  // namespace engine_sim
