// Large prompts: a corpus of one long prompt is sent a thousand times over,
// yet the harness holds it about once, plus the body being sent on each
// connection. Its memory follows the file's size, not the number of requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/fault_support.hpp"

namespace fault {
namespace {

constexpr long kSmallRunKb = test_support::peak_rss_bound_kb(64 * 1024);

struct SizeCase {
  const char* name;
  std::size_t prompts;
  std::size_t prompt_bytes;
  std::size_t file_bytes() const { return prompts * prompt_bytes; }
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class FaultCorpusSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FaultCorpusSize, MemoryFollowsTheFileNotTheRequests) {
  const SizeCase& c = GetParam();
  std::atomic<std::size_t> largest_body{0};
  ScriptedEngine engine([&](ScriptedEngine::Exchange& ex) {
    std::size_t seen = largest_body;
    while (ex.request.body.size() > seen &&
           !largest_body.compare_exchange_weak(seen, ex.request.body.size())) {
    }
    if (is_probe(ex.request)) return answer_probe(ex);
    answer_honestly(ex);
  });
  Workspace ws;
  {
    // Freed before the harness starts: a forked child's peak memory starts
    // from its parent's.
    std::string text;
    text.reserve(c.file_bytes() + 64 * c.prompts);
    const std::string words = "Tell me about the weather in Bath. ";
    for (std::size_t i = 0; i < c.prompts; ++i) {
      const std::size_t start = text.size();
      text += R"({"prompt":"Part )" + std::to_string(i) + ". ";
      while (text.size() - start < c.prompt_bytes) text += words;
      text += "\"}\n";
    }
    ws.write_corpus(text);
  }
  auto run = run_bench(ws.job(engine.base_url(), 1, "interactive"), 90s);
  // While it loads, the file's text and the parsed prompts (about twice the
  // file); then the prompts and one body per connection. Three times the file
  // on top of a small run's footprint leaves room, a copy per request none.
  const long file_kb = static_cast<long>(c.file_bytes() / 1024);
  expect_sound(run, kSmallRunKb + 3 * file_kb);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, nvml_notice);
  EXPECT_EQ(run.course(), (std::vector<std::string>{"phase:warmup", "phase:probe", "phase:ladder",
                                                    "point", "result:ok"}));
  EXPECT_GT(largest_body.load(), c.prompt_bytes);
  const auto result = run.result();
  ASSERT_FALSE(result.is_null());
  const auto& point = result.at("metrics").at("ladder").as_array().at(0);
  EXPECT_TRUE(completed_every_prompt(point, {.tokens = 256}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FaultCorpusSize,
                         // The fingerprint reads every session prompt, a
                         // thousand times a single prompt's size: the larger
                         // file is made of many prompts to keep that short.
                         ::testing::Values(SizeCase{"one_prompt_of_2_mib", 1, 2u << 20},
                                           SizeCase{"32_prompts_of_2_mib", 32, 2u << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fault
