#pragma once
// What every phase borrows for the whole run.
#include "corpus/corpus.hpp"
#include "generator/http_client.hpp"
#include "job/job.hpp"
#include "power/run_monitor.hpp"
#include "protocol/emitter.hpp"

namespace phases {

struct RunContext {
  const job::Job& job;
  const corpus::Corpus& corpus;
  const power::RunMonitor& monitor;
  const protocol::Emitter& emitter;
  generator::HttpClient& client;
};

}  // namespace phases
