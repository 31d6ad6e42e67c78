/*
 * Builds the text shown for an error from its kind and payload; the payload comes last except for
 * an unsupported suite, where it is the suite's name within the sentence.
 */
#include "error/bench_error.hpp"

namespace error {

std::string BenchError::display() const {
  // Without a default label, compilers that warn on switches can point out a new kind that has no
  // text.
  switch (kind) {
    case ErrorKind::Usage:
      return "usage error: " + payload;
    case ErrorKind::JobRead:
      return "job file could not be read: " + payload;
    case ErrorKind::JobJson:
      return "job file is not valid JSON: " + payload;
    case ErrorKind::JobInvalid:
      return "job is invalid: " + payload;
    case ErrorKind::Corpus:
      return "corpus error: " + payload;
    case ErrorKind::UnsupportedSuite:
      return "suite version " + payload + " is not supported by this binary";
    case ErrorKind::NoMeasurableResponse:
      return "engine produced no measurable response: " + payload;
    case ErrorKind::Internal:
      return "internal error: " + payload;
  }
  return payload;
}

}  // namespace error
