#pragma once
// What every phase borrows for the whole run.
#include <boost/asio/any_io_executor.hpp>

#include "corpus/corpus.hpp"
#include "http/client.hpp"
#include "job/job.hpp"
#include "phases/engine_stop.hpp"
#include "phases/engine_watch.hpp"
#include "power/run_monitor.hpp"
#include "protocol/emitter.hpp"
#include "workload/prepared.hpp"

namespace phases {

// What the run has told the user so far, so that a notice comes once.
struct RunNotes {
  double expected_prompt_tokens = 0;  // what the prompts sent should count
  bool prompt_truncation_told = false;
  bool api_key_told = false;
  std::optional<EngineStop> engine_stopped;  // the last point where it did
  EngineWatch engine;
  std::uint64_t sessions_started = 0;  // the conversations the run's points have had
};

// Loops no worker runs on, for the work beside the points: were it on a
// worker's loop, a slow page or a blocking driver call would delay that
// worker's events and bend the very timings the run reports.
struct SideLoops {
  // Fetches and reads the engine's page; its one lane is a loop of its own.
  http::HttpClient& page_reader;
  // Samples the GPUs: an NVML call may block in the driver.
  boost::asio::any_io_executor gpu_sampling;
};

struct RunContext {
  const job::Job& job;
  const corpus::Corpus& corpus;
  const power::RunMonitor& monitor;
  const protocol::Emitter& emitter;
  http::HttpClient& client;
  http::HttpClient& page_reader;  // see SideLoops
  RunNotes& notes;                // changed by the phases, one at a time
  const workload::Prepared& workload;
};

}  // namespace phases
