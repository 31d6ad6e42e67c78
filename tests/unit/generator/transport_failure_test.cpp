/*
 * Checks how an error code is sorted into a failure stage and when a sample counts as a timed-out
 * TLS handshake. The inputs are built by hand, so no connection is made.
 */
#include "generator/transport_failure.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <string>

namespace generator {
namespace {

TEST(StageOfError, OnlyDescriptorExhaustionIsTheHarnesss) {
  namespace errc = boost::system::errc;
  for (auto e : {errc::too_many_files_open, errc::too_many_files_open_in_system}) {
    EXPECT_EQ(stage_of_error(FailureStage::connect, errc::make_error_code(e)),
              FailureStage::descriptors);
    // The same number is passed as a std code too: its category differs from Boost's, and the
    // answer must not depend on which library reported the error.
    EXPECT_EQ(
        stage_of_error(FailureStage::connect, std::make_error_code(static_cast<std::errc>(e))),
        FailureStage::descriptors);
  }
  EXPECT_EQ(stage_of_error(FailureStage::connect, errc::make_error_code(errc::connection_refused)),
            FailureStage::connect);
  EXPECT_EQ(stage_of_error(FailureStage::tls, std::make_error_code(std::errc::timed_out)),
            FailureStage::tls);
}

TEST(HandshakeTimedOut, OnlyATlsTimeOut) {
  // Taken from the error itself because the wording depends on the platform.
  const std::string timed_out = boost::system::error_code(boost::asio::error::timed_out).message();
  auto failed = [](FailureStage stage, const std::string& message) {
    RequestSample s;
    s.failure = records::failure_saying(stage, message);
    return s;
  };
  EXPECT_TRUE(handshake_timed_out(failed(FailureStage::tls, timed_out)));
  EXPECT_FALSE(handshake_timed_out(failed(FailureStage::tls, "certificate verify failed")));
  EXPECT_FALSE(handshake_timed_out(failed(FailureStage::connect, timed_out)));
}

}  // namespace
}  // namespace generator
