#pragma once
// The one error type for failures that end a run without a result.
#include <expected>
#include <string>

namespace error {

enum class ErrorKind {
  Usage,
  JobRead,
  JobJson,
  JobInvalid,
  Corpus,
  UnsupportedSuite,
  NoMeasurableResponse,
  // The harness's own fault (out of memory, an exception it did not expect):
  // no verdict on the engine or the recipe.
  Internal,
};

struct BenchError {
  ErrorKind kind;
  std::string payload;  // message, I/O error description or suite name

  static BenchError usage(std::string m) { return {ErrorKind::Usage, std::move(m)}; }
  static BenchError job_read(std::string m) { return {ErrorKind::JobRead, std::move(m)}; }
  static BenchError job_json(std::string m) { return {ErrorKind::JobJson, std::move(m)}; }
  static BenchError job_invalid(std::string m) { return {ErrorKind::JobInvalid, std::move(m)}; }
  static BenchError corpus(std::string m) { return {ErrorKind::Corpus, std::move(m)}; }
  static BenchError unsupported_suite(std::string s) {
    return {ErrorKind::UnsupportedSuite, std::move(s)};
  }
  static BenchError no_measurable_response(std::string m) {
    return {ErrorKind::NoMeasurableResponse, std::move(m)};
  }
  static BenchError internal(std::string m) { return {ErrorKind::Internal, std::move(m)}; }

  // The displayed text: a fixed prefix by kind, then the payload; no newline.
  std::string display() const;

  friend bool operator==(const BenchError&, const BenchError&) = default;
};

template <class T>
using Result = std::expected<T, BenchError>;

}  // namespace error
