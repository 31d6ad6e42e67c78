/*
 * Checks reading a JSONL request trace and turning its entries into prompts. Parsing either
 * returns all requests or an error naming the source and line. Prompt building must turn equal
 * leading hash ids into equal leading text, and the requests that share a prefix are compared
 * character by character to show that the sharing stops where the ids part.
 */
#include "workload/trace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace workload {
namespace {

// Counts spaces, which equals the word count because each generated word brings exactly one space.
std::size_t words_in(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == ' ';
  return n;
}

std::string prompt_of(const TraceRequest& r, std::size_t index, std::uint32_t block) {
  std::string out;
  append_trace_prompt(out, r, index, block);
  return out;
}

TEST(Trace, ReadsTheRequestsSkippingBlankLines) {
  // The input also covers a "\r\n" ending, a fractional timestamp and an empty id list, all of
  // which are accepted.
  auto trace = parse_trace(
      "{\"timestamp\": 0, \"input_length\": 10, \"output_length\": 3, \"hash_ids\": [1, 2]}\n"
      "\n"
      "{\"timestamp\": 250.5, \"input_length\": 4, \"output_length\": 1, \"hash_ids\": []}\r\n",
      "t.jsonl");
  ASSERT_TRUE(trace) << trace.error().display();
  ASSERT_EQ(trace->requests.size(), 2u);
  EXPECT_EQ(trace->requests[0].hash_ids, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(trace->requests[1].timestamp_ms, 250.5);
  // Offsets are in seconds and divided by the speed: 250.5 ms at speed 2 is 0.2505 / 2 = 0.12525.
  EXPECT_EQ(trace_offsets_s(*trace, 2.0), (std::vector<double>{0, 0.12525}));
}

TEST(Trace, ABadLineIsACorpusErrorNamingItsLine) {
  const std::string good =
      R"({"timestamp": 5, "input_length": 10, "output_length": 3, "hash_ids": [1]})"
      "\n";
  struct Case {
    std::string bad;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"{\"timestamp\": 5,", "corpus error: t.jsonl line 2: not JSON: "},
      {"[1,2]", "corpus error: t.jsonl line 2: not an object"},
      {R"({"input_length": 1, "output_length": 1, "hash_ids": []})",
       "corpus error: t.jsonl line 2: timestamp is missing"},
      {R"({"timestamp": 1, "input_length": 1, "output_length": 1, "hash_ids": []})",
       "corpus error: t.jsonl line 2: timestamp 1 is before the one of the request before it"},
      {R"({"timestamp": 9, "input_length": 0, "output_length": 1, "hash_ids": []})",
       "corpus error: t.jsonl line 2: input_length 0 is not a whole number from 1.0 to "
       "1048576.0"},
      {R"({"timestamp": 9, "input_length": 1, "output_length": 2.5, "hash_ids": []})",
       "corpus error: t.jsonl line 2: output_length 2.5 is not a whole number from 1.0 to "
       "1048576.0"},
      {R"({"timestamp": 9, "input_length": 1, "output_length": 1, "hash_ids": [-1]})",
       "corpus error: t.jsonl line 2: hash id -1 is not a whole number from 0"},
      {R"({"timestamp": 9, "input_length": 1, "output_length": 1, "hash_ids": "a"})",
       R"(corpus error: t.jsonl line 2: hash_ids "a" is not a list)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    auto trace = parse_trace(good + c.bad + "\n", "t.jsonl");
    ASSERT_FALSE(trace);
    // Only the start is compared, since the text after "not JSON: " is the JSON parser's own.
    EXPECT_TRUE(trace.error().display().starts_with(c.message)) << trace.error().display();
  }
  auto empty = parse_trace("\n\n", "t.jsonl");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "corpus error: t.jsonl holds no requests");
}

// Requests that share leading hash ids share exactly that prefix, and
// nothing after it; every prompt has its input length in words.
TEST(Trace, PromptsShareExactlyTheirCommonLeadingBlocks) {
  // With blocks of 8 words, a's 20 words are two full blocks and 4 words of the third. c's 12
  // words end 4 words into its second block, and d's single id covers 8 of its 30 words.
  const std::uint32_t block = 8;
  const TraceRequest a{0, 20, 1, {7, 8, 9}};
  const TraceRequest b{0, 24, 1, {7, 8, 5}};
  const TraceRequest c{0, 12, 1, {7, 8}};  // cut inside its second block
  const TraceRequest d{0, 30, 1, {7}};     // its ids end early: words of its own follow
  const std::string pa = prompt_of(a, 0, block), pb = prompt_of(b, 1, block),
                    pc = prompt_of(c, 2, block), pd = prompt_of(d, 3, block),
                    pd_elsewhere = prompt_of(d, 4, block);
  EXPECT_EQ(words_in(pa), 20u);
  EXPECT_EQ(words_in(pb), 24u);
  EXPECT_EQ(words_in(pc), 12u);
  EXPECT_EQ(words_in(pd), 30u);
  const auto common = [](const std::string& x, const std::string& y) {
    std::size_t n = 0;
    while (n < x.size() && n < y.size() && x[n] == y[n]) ++n;
    return n;
  };
  // Index 9 belongs to none of the prompts above, so a match shows that text made from hash ids
  // does not depend on the request's position.
  const std::string two_blocks = prompt_of({0, 16, 1, {7, 8}}, 9, block);
  EXPECT_TRUE(pa.starts_with(two_blocks));
  EXPECT_TRUE(pb.starts_with(two_blocks));
  // Different third blocks may still agree on a few first letters by chance, so up to 7 characters
  // beyond the shared blocks are allowed.
  EXPECT_LT(common(pa, pb), two_blocks.size() + 8) << "the third blocks differ early";
  EXPECT_TRUE(two_blocks.starts_with(pc));
  EXPECT_TRUE(pd.starts_with(prompt_of({0, 8, 1, {7}}, 9, block)));
  // The same request at index 3 and index 4 differs, because the 22 words past its one id depend
  // on the index.
  EXPECT_NE(pd, pd_elsewhere) << "the words after the ids are the request's own";
}

}  // namespace
}  // namespace workload
