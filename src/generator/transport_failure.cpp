/*
 * Turns transport errors and exceptions into the failure a RequestSample carries. set_up_failed
 * passes an exception's code through stage_of_error, which lets descriptor exhaustion override the
 * caller's stage, while handshake_timed_out works from a finished sample.
 */
#include "generator/transport_failure.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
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
  // The match is on text, so it holds only while the tls failure stores this code's message()
  // unaltered.
  static const std::string timed_out =
      boost::system::error_code(boost::asio::error::timed_out).message();
  return !sample.completed && sample.failure && sample.failure->stage == FailureStage::tls &&
         sample.failure->message == timed_out;
}

RequestSample set_up_failed(const std::exception& e) {
  constexpr FailureStage stage = FailureStage::connect;
  RequestSample sample;
  // Boost's system_error does not derive from std::system_error, so each needs its own cast.
  // Anything else, such as std::bad_alloc, carries no code and keeps the connect stage with its
  // what().
  if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
    sample.failure =
        records::failure_saying(stage_of_error(stage, system->code()), system->code().message());
  } else if (const auto* asio_error = dynamic_cast<const boost::system::system_error*>(&e)) {
    sample.failure = records::failure_saying(stage_of_error(stage, asio_error->code()),
                                             asio_error->code().message());
  } else {
    sample.failure = records::failure_saying(stage, e.what());
  }
  return sample;
}

}  // namespace generator
