/*
 * Collects counters from request handlers and turns them, with the scheduler's counts, into one
 * JSON object. The counters are atomics, while the remembered body is a string and so sits behind
 * a mutex. Each enter_flight needs one matching leave_flight, or the in-flight count drifts.
 */
#include "sim_stats.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "jsonval/json_text.hpp"

namespace engine_sim {

void SimStats::enter_flight() {
  const std::uint64_t now = in_flight_.fetch_add(1) + 1;
  std::uint64_t seen = max_in_flight_.load();
  // A failed exchange reloads seen, so the loop ends once another thread has stored a peak at
  // least as high: with now 5 and seen 3, a rival's 6 stops it.
  while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
  }
}

void SimStats::leave_flight() { in_flight_.fetch_sub(1); }

void SimStats::remember_body(const std::string& body) {
  std::lock_guard lock(body_mu_);
  last_body_ = body;
}

std::string SimStats::last_body() const {
  std::lock_guard lock(body_mu_);
  return last_body_;
}

std::string SimStats::to_json(const SchedulerCounts& sched) const {
  boost::json::object o;
  o["requests"] = requests.load();
  o["metrics_reads"] = metrics_reads.load();
  o["completion_requests"] = completion_requests.load();
  o["probe_requests"] = probe_requests.load();
  o["bad_requests"] = bad_requests.load();
  o["injected_failures"] = injected_failures.load();
  o["image_requests"] = image_requests.load();
  o["finished_streams"] = finished_streams.load();
  o["tokens_sent"] = tokens_sent.load();
  o["prompt_tokens"] = prompt_tokens.load();
  o["connections"] = connections.load();
  o["in_flight"] = in_flight_.load();
  o["max_in_flight"] = max_in_flight_.load();
  o["running"] = sched.running;
  o["waiting"] = sched.waiting;
  o["max_running"] = sched.max_running;
  o["max_waiting"] = sched.max_waiting;
  return jsonval::to_compact(o);
}

void SimStats::reset(Scheduler& sched) {
  for (auto* c : {&requests, &metrics_reads, &completion_requests, &probe_requests, &bad_requests,
                  &injected_failures, &image_requests, &finished_streams, &tokens_sent,
                  &prompt_tokens, &connections}) {
    c->store(0);
  }
  // The peak restarts from the requests still open, not from 0. in_flight_ itself is left alone,
  // because their later leave_flight calls would wrap an unsigned zero.
  max_in_flight_.store(in_flight_.load());
  sched.reset_peaks();
  std::lock_guard lock(body_mu_);
  last_body_.clear();
}

}  // namespace engine_sim
