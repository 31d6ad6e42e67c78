#pragma once
// What every phase borrows for the whole run.
#include "corpus/corpus.hpp"
#include "http/client.hpp"
#include "job/job.hpp"
#include "phases/engine_stop.hpp"
#include "phases/engine_watch.hpp"
#include "power/run_monitor.hpp"
#include "protocol/emitter.hpp"

namespace phases {

// What the run has told the user so far, so that a notice comes once.
struct RunNotes {
  double expected_prompt_tokens = 0;  // what the prompts sent should count
  bool prompt_truncation_told = false;
  std::optional<EngineStop> engine_stopped;  // the last point where it did
  EngineWatch engine;
};

struct RunContext {
  const job::Job& job;
  const corpus::Corpus& corpus;
  const power::RunMonitor& monitor;
  const protocol::Emitter& emitter;
  http::HttpClient& client;
  RunNotes& notes;  // changed by the phases, one at a time
};

}  // namespace phases
