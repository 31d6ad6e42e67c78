#pragma once
// Why an exchange produced no response: the step that broke and how.
#include <boost/system/error_code.hpp>
#include <cstdint>

namespace http {

// The steps of an exchange, in the order a request meets them.
enum class Stage : std::uint8_t {
  resolve,   // the host name did not resolve
  connect,   // no TCP connection (refused, unreachable, connect time-out)
  tls,       // TLS handshake or certificate verification
  write,     // sending the request
  response,  // reading or framing the response
};

struct Failure {
  Stage stage = Stage::response;
  boost::system::error_code ec;
  // The exchange's deadline passed while the request was written or its
  // answer awaited; one that passes while connecting shows as that step's
  // time-out instead.
  bool deadline_passed = false;
};

}  // namespace http
