#pragma once
// One streamed request's outcome. Every failure of a request is a value of
// this type, never an error of the run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace generator {

struct RequestSample {
  std::optional<double> ttft_ms;
  std::optional<double> tpot_ms;
  std::optional<double> e2el_ms;
  std::vector<double> itl_ms;
  std::optional<std::string> error_body;
  std::optional<std::uint16_t> http_status;
  std::uint32_t output_tokens = 0;
  bool completed = false;
  bool short_stop = false;
  bool no_first_token = false;
  bool timed_out = false;
};

}  // namespace generator
