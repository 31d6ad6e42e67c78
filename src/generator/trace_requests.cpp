#include "generator/trace_requests.hpp"

#include "generator/request.hpp"

namespace generator {

std::string TraceRequests::url(std::string_view base_url) const {
  return std::string(base_url) + "/v1/completions";
}

std::uint32_t TraceRequests::append_body(std::uint64_t i, std::string_view model,
                                         std::string& out) const {
  // One prompt buffer per lane thread, grown to the longest prompt once.
  thread_local std::string prompt;
  const workload::TraceRequest& r = trace_.requests[i];
  prompt.clear();
  workload::append_trace_prompt(prompt, r, i, block_tokens_);
  append_request_body(out, model, {{}, prompt}, r.output_length, false);
  return r.output_length;
}

}  // namespace generator
