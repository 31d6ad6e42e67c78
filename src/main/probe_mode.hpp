#pragma once
// The vision-compatibility mode: one image-bearing request that tells whether
// the engine takes images, reported as one record.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <string_view>

#include "corpus/corpus.hpp"
#include "error/bench_error.hpp"
#include "http/client.hpp"
#include "job/job.hpp"
#include "main/args.hpp"
#include "protocol/emitter.hpp"
#include "records/probe_report.hpp"

namespace run_driver {

// Whether `text` names an immutable engine artifact: IMAGE@sha256:<64 hex>
// or sha256:<64 hex>.
bool exact_engine_evidence(std::string_view text);

// The "vision_compatibility" record of a probe that answered.
boost::json::object vision_compatibility_record(const records::ProbeReport& report,
                                                const job::Job& job, const corpus::Corpus& corpus,
                                                std::string_view engine_evidence);

// Checks the command line, sends the probe and writes its record through
// `emitter`. An engine that answers nothing measurable ends the run.
boost::asio::awaitable<error::Result<void>> run_probe_mode(const Args& args, const job::Job& job,
                                                           const corpus::Corpus& corpus,
                                                           http::HttpClient& client,
                                                           const protocol::Emitter& emitter);

}  // namespace run_driver
