#pragma once
// How the load generator files the transport's errors in a request's
// failure; the sample and its failure are the records' types, named here as
// the generator's own.
#include <boost/system/error_code.hpp>
#include <exception>
#include <system_error>

#include "records/request_sample.hpp"

namespace generator {

using records::FailureStage;
using records::RequestFailure;
using records::RequestSample;

// The stage a transport error belongs to: `stage`, unless the error says
// the process or the system ran out of file descriptors.
FailureStage stage_of_error(FailureStage stage, const std::error_code& ec);
FailureStage stage_of_error(FailureStage stage, const boost::system::error_code& ec);

// Whether the TLS handshake got no answer in time, as when the port speaks
// plain http and waits for a request.
bool handshake_timed_out(const RequestSample& sample);

// A request the harness could not set up (out of descriptors or memory): it
// is still one of the point's, and failed, at the connect stage unless the
// error names the descriptors.
RequestSample set_up_failed(const std::exception& e);

}  // namespace generator
