#include "generator/open_loop_sender.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <boost/asio/post.hpp>

namespace generator {

using Clock = std::chrono::steady_clock;

namespace {

// Orders the heap so that the earliest instant is on top.
bool later(const SendTicket* a, const SendTicket* b) { return a->due > b->due; }

}  // namespace

OpenLoopSender::OpenLoopSender(std::size_t capacity) : capacity_(capacity) {
  incoming_.reserve(capacity_);
  thread_ = std::thread([this] { run(); });
}

OpenLoopSender::~OpenLoopSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void OpenLoopSender::hand_over(SendTicket& ticket) {
  bool earlier = false;
  {
    std::lock_guard lock(mutex_);
    incoming_.push_back(&ticket);
    earlier = ticket.due < asleep_until_;
  }
  // Requests come well before their instant and mostly in order, so the
  // sender is rarely woken early.
  if (earlier) wake_.notify_one();
}

void OpenLoopSender::run() {
  {
    // Woken at an instant while the readers and the engine keep the cores
    // busy, a thread of normal priority waits for a time slice, and 1 % of
    // the requests left a millisecond or more late (on 2 cores, 500/s).
    // The lowest real-time priority runs it at once; it sleeps between
    // writes, so it takes no more than its writes. Where the process may
    // not raise it, it keeps normal priority, and the send lag shows it.
    sched_param param{};
    param.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  }
  std::vector<SendTicket*> waiting;
  waiting.reserve(capacity_);
  std::vector<SendTicket*> taken;
  taken.reserve(capacity_);
  std::unique_lock lock(mutex_);
  for (;;) {
    taken.swap(incoming_);
    for (SendTicket* t : taken) {
      waiting.push_back(t);
      std::ranges::push_heap(waiting, later);
    }
    taken.clear();
    if (waiting.empty()) {
      if (stopping_) return;
      asleep_until_ = Clock::time_point::max();
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point due = waiting.front()->due;
    if (Clock::now() < due && !stopping_) {
      asleep_until_ = due;
      wake_.wait_until(lock, due);
      continue;
    }
    asleep_until_ = Clock::time_point::min();  // busy: no wake-up needed
    std::ranges::pop_heap(waiting, later);
    SendTicket* t = waiting.back();
    waiting.pop_back();
    lock.unlock();
    t->written = Clock::now();
    t->error = t->connection->write_now(t->head, t->body);
    boost::asio::post(t->lane, [t] {
      t->sent = true;
      t->signal->cancel();
    });
    lock.lock();
  }
}

}  // namespace generator
