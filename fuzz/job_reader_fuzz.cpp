// The job reader on arbitrary text: it must never crash, accept only what a
// strict JSON parse accepts, report reader faults with their position, and
// hand back a job that keeps its invariants.
#include <boost/json/parse.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "job/job.hpp"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "job_reader_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto job = job::parse_json(text);

  boost::json::error_code ec;
  boost::json::parse_options opt;
  opt.max_depth = 1024;
  boost::json::parse(text, ec, {}, opt);
  const bool valid_json = !ec;

  if (job) {
    check(valid_json, "accepted text that is not one JSON value");
    check(job->max_parallel >= 1, "max_parallel below 1");
    check(!job->base_url.ends_with('/'), "base_url keeps a trailing slash");
    return 0;
  }
  const auto& e = job.error();
  switch (e.kind) {
    case error::ErrorKind::JobJson:
      check(e.payload.find(" at line ") != e.payload.npos &&
                e.payload.find(" column ") != e.payload.npos,
            "reader fault without its position");
      break;
    case error::ErrorKind::JobInvalid:
    case error::ErrorKind::UnsupportedSuite:
      check(valid_json, "validation ran on text that is not JSON");
      break;
    default:
      check(false, "unexpected error kind");
  }
  (void)e.display();
  return 0;
}
