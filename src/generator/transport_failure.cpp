#include "generator/transport_failure.hpp"

#include <boost/asio/error.hpp>
#include <string>

namespace generator {

FailureStage stage_of_error(FailureStage stage, const std::error_code& ec) {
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

bool handshake_timed_out(const RequestSample& sample) {
  static const std::string timed_out =
      boost::system::error_code(boost::asio::error::timed_out).message();
  return !sample.completed && sample.failure && sample.failure->stage == FailureStage::tls &&
         sample.failure->message == timed_out;
}

}  // namespace generator
