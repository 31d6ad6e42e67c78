/*
 * Follows the path from a vLLM metrics page to an estimate of how many requests fit in the KV
 * cache. parse_cache_config_info pulls the block count and block size out of one line of text;
 * compute_kv_capacity multiplies them into tokens, then divides by a context length and by a
 * per-request size. Any of these numbers may be absent, and an unusable one empties the results
 * that depend on it. The last test joins the two steps.
 */
#include "ladder/capacity_estimate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ladder::CacheConfigInfo;

// cache_dtype and num_cpu_blocks are labels the result has no place for; a loose match on the name
// could pick up 4096 as the block count.
constexpr const char* kLine =
    "vllm:cache_config_info{block_size=\"16\",cache_dtype=\"auto\",num_gpu_blocks=\"27910\","
    "num_cpu_blocks=\"4096\"} 1.0";

TEST(ParseCacheConfigInfo, ReadsTheMetricLine) {
  const std::string line = kLine;
  const std::string comments =
      "# HELP vllm:cache_config_info Information of the LLMEngine CacheConfig\n"
      "# TYPE vllm:cache_config_info gauge\n";
  struct Case {
    const char* name;
    std::string text;
    CacheConfigInfo expected;
  };
  // Expected values are the block count, then the block size. The entire quoted text must be a
  // finite number above zero: "+2.5e3" gives 2500, while "100 " and "0x10" give nothing. A label
  // name must match from its start, so x_num_gpu_blocks is passed over. A bad value does not end
  // the search: after block_size "x" the later "32" is taken. A second metric line does not fill
  // gaps left by the first.
  const Case cases[] = {
      {"bare line", line, {27910.0, 16.0}},
      {"after comment lines", comments + line + "\n", {27910.0, 16.0}},
      {"CRLF endings", "# HELP x\r\n" + line + "\r\nother 1\r\n", {27910.0, 16.0}},
      {"among other metrics",
       "vllm:num_requests_running 0\n" + line + "\nvllm:x 1\n",
       {27910.0, 16.0}},
      {"None blocks",
       "vllm:cache_config_info{block_size=\"16\",num_gpu_blocks=\"None\"} 1",
       {std::nullopt, 16.0}},
      {"zero and negative",
       "vllm:cache_config_info{block_size=\"0\",num_gpu_blocks=\"-1\"} 1",
       {std::nullopt, std::nullopt}},
      {"infinite",
       "vllm:cache_config_info{num_gpu_blocks=\"inf\",block_size=\"1e400\"} 1",
       {std::nullopt, std::nullopt}},
      {"longer label name is not taken",
       "vllm:cache_config_info{x_num_gpu_blocks=\"5\",num_gpu_blocks=\"100\",block_size=\"8\"} 1",
       {100.0, 8.0}},
      {"label at the start of the set",
       "vllm:cache_config_info{num_gpu_blocks=\"100\",my_block_size=\"8\"} 1",
       {100.0, std::nullopt}},
      {"comma form after a bad brace value",
       "vllm:cache_config_info{block_size=\"x\",block_size=\"32\",num_gpu_blocks=\"1\"} 1",
       {1.0, 32.0}},
      {"sign, fraction and exponent",
       "vllm:cache_config_info{num_gpu_blocks=\"+2.5e3\",block_size=\"16.\"} 1",
       {2500.0, 16.0}},
      {"trailing text is not a number",
       "vllm:cache_config_info{num_gpu_blocks=\"100 \",block_size=\"0x10\"} 1",
       {std::nullopt, std::nullopt}},
      {"unclosed value",
       "vllm:cache_config_info{num_gpu_blocks=\"100",
       {std::nullopt, std::nullopt}},
      {"only the first metric line counts",
       "vllm:cache_config_info{block_size=\"16\"} 1\n"
       "vllm:cache_config_info{num_gpu_blocks=\"9\",block_size=\"8\"} 1\n",
       {std::nullopt, 16.0}},
      {"metric name must start the line", " " + line, {std::nullopt, std::nullopt}},
      {"no metric", "<html>404</html>\n", {std::nullopt, std::nullopt}},
      {"empty text", "", {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ladder::parse_cache_config_info(c.text), c.expected) << c.name;
}

TEST(ComputeKvCapacity, FromBlocks) {
  struct Case {
    const char* name;
    records::CapacityInputs inputs;
    std::optional<double> per_request;
    records::KvCapacity expected;
  };
  const records::CapacityInputs full{27910.0, 16.0, 8192.0};
  // 27910 * 16 = 446560 tokens. Divided by 8192 that is 54.5 and by 512 it is 872.2, both rounded
  // down because part of a request cannot be seated. A zero divisor empties its own quotient
  // alone, while a missing block count or a zero block size empties all three numbers and clears
  // the flag. The inputs are carried into the result as given, even when unusable.
  const Case cases[] = {
      {"example", full, 512.0, {54.0, 446560.0, 872.0, full, true}},
      {"full context of 32768",
       {27910.0, 16.0, 32768.0},
       512.0,
       {13.0, 446560.0, 872.0, {27910.0, 16.0, 32768.0}, true}},
      {"no context length",
       {27910.0, 16.0, std::nullopt},
       512.0,
       {std::nullopt, 446560.0, 872.0, {27910.0, 16.0, std::nullopt}, true}},
      {"zero context length",
       {27910.0, 16.0, 0.0},
       std::nullopt,
       {std::nullopt, 446560.0, std::nullopt, {27910.0, 16.0, 0.0}, true}},
      {"zero per-request size", full, 0.0, {54.0, 446560.0, std::nullopt, full, true}},
      {"missing blocks",
       {std::nullopt, 16.0, 8192.0},
       512.0,
       {std::nullopt, std::nullopt, std::nullopt, {std::nullopt, 16.0, 8192.0}, false}},
      {"zero block size",
       {100.0, 0.0, 8192.0},
       512.0,
       {std::nullopt, std::nullopt, std::nullopt, {100.0, 0.0, 8192.0}, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ladder::compute_kv_capacity(c.inputs, c.per_request), c.expected) << c.name;
}

TEST(KvCapacity, ParsedNoneLeavesEveryDerivedFieldAbsent) {
  auto info = ladder::parse_cache_config_info(
      "vllm:cache_config_info{block_size=\"16\",num_gpu_blocks=\"None\"} 1.0\n");
  // The block count is empty here because the text None is not a number, yet the block size was
  // read. The context length and per-request size are both usable, so the absent results below can
  // come from the block count alone.
  auto cap = ladder::compute_kv_capacity({info.num_gpu_blocks, info.block_size, 8192.0}, 512.0);
  EXPECT_EQ(cap.kv_tokens, std::nullopt);
  EXPECT_EQ(cap.kv_capacity, std::nullopt);
  EXPECT_EQ(cap.seats_at_profile, std::nullopt);
  EXPECT_FALSE(cap.from_kv_blocks);
  EXPECT_EQ(cap.inputs.block_size, 16.0);
}

}  // namespace
