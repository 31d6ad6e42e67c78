#include "point_workload.hpp"

#include "generator/point_runner.hpp"
#include "jsonval/json_text.hpp"
#include "reference_reader.hpp"

namespace bench {

std::unique_ptr<corpus::Corpus> point_corpus() {
  auto c = std::make_unique<corpus::Corpus>();
  c->version = "bench-v2:balanced@bench";
  c->profile = suite::v2::LoadProfile::Balanced;
  c->first_prompt = "first";
  for (int i = 0; i < 1000; ++i)
    c->prompts.push_back("Session " + std::to_string(i) + ": tell me a long story.");
  return c;
}

std::vector<std::string> reference_requests(const corpus::Corpus& corpus,
                                            const std::string& base_url, std::uint32_t prompts) {
  const std::string host = base_url.substr(base_url.find("//") + 2);
  std::vector<std::string> out;
  for (const auto& r : generator::build_point_requests(corpus, base_url, "sim-model", prompts))
    out.push_back(
        post_request_text(host, r.url.substr(base_url.size()), jsonval::to_compact(r.body)));
  return out;
}

}  // namespace bench
