#pragma once
// The request outcome the load generator makes (the records' types, under
// the generator's names), and how it files the transport's errors in it.
#include <boost/system/error_code.hpp>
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

}  // namespace generator
