/*
 * Hands out a fixed number of seats under one mutex. A caller either takes a free seat at once or
 * queues a pointer to a waiter in its own coroutine frame and sleeps on a timer. A returned seat
 * goes to the front waiter, which is marked admitted before it is woken.
 */
#include "scheduler.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace engine_sim {

namespace asio = boost::asio;

Seat& Seat::operator=(Seat&& o) noexcept {
  if (this != &o) {
    release();
    owner_ = o.owner_;
    queued_ = o.queued_;
    o.owner_ = nullptr;
  }
  return *this;
}

void Seat::release() {
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->release();
}

asio::awaitable<Seat> Scheduler::acquire() {
  auto ex = co_await asio::this_coro::executor;
  // Never expires by itself; only the cancel posted by release() ends the wait.
  asio::steady_timer timer(ex, asio::steady_timer::time_point::max());
  Waiter w{&timer};
  {
    std::lock_guard lock(mu_);
    // The empty-queue test keeps a newcomer from overtaking those already waiting.
    if (counts_.running < capacity_ && queue_.empty()) {
      ++counts_.running;
      counts_.max_running = std::max(counts_.max_running, counts_.running);
      co_return Seat(this, false);
    }
    queue_.push_back(&w);
    ++counts_.waiting;
    counts_.max_waiting = std::max(counts_.max_waiting, counts_.waiting);
  }
  // Leaves the queue if the frame is destroyed while still waiting (shutdown).
  struct Unqueue {
    Scheduler* s;
    Waiter* w;
    ~Unqueue() {
      std::lock_guard lock(s->mu_);
      if (w->admitted) return;
      if (auto it = std::find(s->queue_.begin(), s->queue_.end(), w); it != s->queue_.end()) {
        s->queue_.erase(it);
        --s->counts_.waiting;
      }
    }
  } unqueue{this, &w};
  for (;;) {
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    std::lock_guard lock(mu_);
    if (w.admitted) co_return Seat(this, true);
  }
}

void Scheduler::release() {
  Waiter* next = nullptr;
  {
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      --counts_.running;
    } else {
      // The seat passes straight to the oldest waiter.
      next = queue_.front();
      queue_.pop_front();
      --counts_.waiting;
      // The running count stays as it is, since the seat only changes hands.
      next->admitted = true;
    }
  }
  if (next != nullptr) {
    asio::steady_timer* t = next->timer;
    // Runs on the waiter's executor because a timer must not be touched from two threads; on a
    // strand the cancel cannot run before the wait has begun.
    asio::post(t->get_executor(), [t] { t->cancel(); });
  }
}

SchedulerCounts Scheduler::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

void Scheduler::reset_peaks() {
  std::lock_guard lock(mu_);
  counts_.max_running = counts_.running;
  counts_.max_waiting = counts_.waiting;
}

}  // namespace engine_sim
