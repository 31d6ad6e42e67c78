/*
 * Builds the corpus that both clients draw on and the reference reader's requests. Those are
 * planned and written by the generator's own functions and are complete texts before the reader
 * starts, so the reader itself needs no knowledge of the workload.
 */
#include "point_workload.hpp"

#include "generator/point_runner.hpp"
#include "generator/request.hpp"
#include "reference_reader.hpp"

namespace bench {

std::unique_ptr<corpus::Corpus> point_corpus() {
  auto c = std::make_unique<corpus::Corpus>();
  c->version = "bench-v2:balanced@bench";
  c->profile = suite::v2::LoadProfile::Balanced;
  c->texts.emplace_back("tell me a long story.");
  for (std::uint32_t i = 0; i < 1000; ++i)
    c->sessions.push_back({"Session " + std::to_string(i) + ": ", 0});
  return c;
}

std::vector<std::string> reference_requests(const corpus::Corpus& corpus,
                                            const std::string& base_url, std::uint32_t prompts) {
  // The host is what follows the two slashes and the path is what request_url adds after base_url,
  // so the base URL needs a scheme and must have no path of its own.
  const std::string host = base_url.substr(base_url.find("//") + 2);
  const std::string path = generator::request_url(corpus, base_url).substr(base_url.size());
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < prompts; ++i) {
    const auto plan = generator::plan_request(corpus, i);
    std::string body;
    generator::append_request_body(body, "sim-model", corpus.session_prompt(plan.session),
                                   plan.max_tokens, false);
    out.push_back(post_request_text(host, path, body));
  }
  return out;
}

}  // namespace bench
