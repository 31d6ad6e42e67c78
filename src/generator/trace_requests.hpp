#pragma once
// A replayed trace's requests for an open-loop point: request i's prompt is
// made of its hash ids' blocks, and it asks for its output length.
#include <cstdint>
#include <string>
#include <string_view>

#include "generator/rate_runner.hpp"
#include "workload/trace.hpp"

namespace generator {

class TraceRequests final : public OpenLoopRequests {
 public:
  // Both outlive the point.
  TraceRequests(const workload::Trace& trace, std::uint32_t block_tokens)
      : trace_(trace), block_tokens_(block_tokens) {}

  std::string url(std::string_view base_url) const override;
  std::uint32_t append_body(std::uint64_t i, std::string_view model,
                            std::string& out) const override;

 private:
  const workload::Trace& trace_;
  std::uint32_t block_tokens_;
};

}  // namespace generator
