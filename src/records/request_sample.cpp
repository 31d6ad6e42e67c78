/*
 * Turns a failure stage into its user-facing name and its reach, and builds failures whose message
 * is cut to a bounded length. Both switches list every stage, so a new one needs a case in each.
 */
#include "records/request_sample.hpp"

namespace records {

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
  return "unknown";
}

Reach reach_of(FailureStage stage) {
  switch (stage) {
    case FailureStage::descriptors:
      return Reach::harness;
    case FailureStage::invalid_url:
    case FailureStage::resolve:
    case FailureStage::connect:
    case FailureStage::tls:
      return Reach::no_connection;
    case FailureStage::write:
    case FailureStage::response:
      return Reach::connection;
    case FailureStage::http_status:
    case FailureStage::first_token_timeout:
    case FailureStage::stream_broken:
    case FailureStage::token_count:
      return Reach::engine;
  }
  // A value outside the enumerators counts as the engine's answer, so it is not taken for a lost
  // request.
  return Reach::engine;
}

RequestFailure failure_saying(FailureStage stage, std::string_view words) {
  RequestFailure failure;
  failure.stage = stage;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) belong to the character already counted.
    if ((static_cast<unsigned char>(words[i]) & 0xC0) == 0x80) continue;
    // True at the 201st character, whose first byte is at i, so the cut never splits a character.
    // Exactly 200 characters stay whole, without an ellipsis.
    if (chars++ == failure_message_chars) {
      failure.message = std::string(words.substr(0, i)) + "\xE2\x80\xA6";
      return failure;
    }
  }
  failure.message = std::string(words);
  return failure;
}

}  // namespace records
