/*
 * Turns failure stages into short labels and picks the stage for a transport error. The two
 * stage_of_error overloads apply one rule to the standard and the Boost error types, so callers
 * can pass either.
 */
#include "generator/request_sample.hpp"

namespace generator {

// The labels are string literals, so the returned view stays valid for the whole run.
std::string_view stage_name(FailureStage stage) {
  switch (stage) {
    case FailureStage::invalid_url:
      return "invalid URL";
    case FailureStage::descriptors:
      return "harness out of file descriptors";
    case FailureStage::resolve:
      return "resolve";
    case FailureStage::connect:
      return "connect";
    case FailureStage::tls:
      return "TLS";
    case FailureStage::write:
      return "write";
    case FailureStage::response:
      return "response";
    case FailureStage::http_status:
      return "HTTP";
    case FailureStage::first_token_timeout:
      return "first-token time-out";
    case FailureStage::stream_broken:
      return "stream broken";
    case FailureStage::token_count:
      return "short stop";
  }
  // Reached only by a value outside the listed stages.
  return "unknown";
}

FailureStage stage_of_error(FailureStage stage, const std::error_code& ec) {
  // One condition is the limit of the process, the other that of the whole system; either
  // overrides the step at which the error appeared.
  if (ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system)
    return FailureStage::descriptors;
  return stage;
}

FailureStage stage_of_error(FailureStage stage, const boost::system::error_code& ec) {
  namespace errc = boost::system::errc;
  if (ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system)
    return FailureStage::descriptors;
  return stage;
}

}  // namespace generator
