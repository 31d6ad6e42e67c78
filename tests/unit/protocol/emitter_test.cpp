/*
 * Checks the writer that turns run events into one-line JSON records, and the masking of secrets
 * in them. The capturing emitter keeps its lines in memory, so the tests compare exact text,
 * including number format and key order, and can write from several threads at once. Secrets are
 * registered through a free function and not on an emitter, so the registration applies to
 * emitters made afterwards.
 */
#include "protocol/emitter.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>
#include <thread>

#include "protocol/secret_mask.hpp"

namespace {

TEST(Emitter, RecordsAreCompactSortedLines) {
  auto emitter = protocol::Emitter::capture();
  emitter.phase("ladder");
  boost::json::object summary;
  // JSON has no NaN, so the record must carry null to stay readable by a parser.
  summary["p99_tpot_ms"] = std::numeric_limits<double>::quiet_NaN();
  // Whole doubles keep their ".0" and so stay distinct from integers such as num_prompts, which is
  // written as 120.
  summary["completed"] = 100.0;
  summary["avg_power_w"] = 1e16;
  emitter.point("ladder", 4, 120, summary);
  emitter.result("ok", "bench-v2:balanced@3f061dbb205b52e1", boost::json::object{{"b", 0.000001}},
                 boost::json::object{{"version", 6}});
  // Inserted in reverse order to show that write_line sorts the keys itself.
  boost::json::object out_of_order;
  out_of_order["phase"] = "probe";
  out_of_order["event"] = "phase";
  emitter.write_line(out_of_order);

  const std::vector<std::string> expected = {
      R"({"event":"phase","phase":"ladder"})",
      R"({"concurrency":4,"event":"point","num_prompts":120,"phase":"ladder","summary":{"avg_power_w":1e+16,"completed":100.0,"p99_tpot_ms":null}})",
      R"({"bench_version":"bench-v2:balanced@3f061dbb205b52e1","columns":{"b":1e-6},"event":"result","metrics":{"version":6},"status":"ok"})",
      R"({"event":"phase","phase":"probe"})",
  };
  EXPECT_EQ(emitter.lines(), expected);
}

TEST(Emitter, ConcurrentRecordsNeverInterleave) {
  auto emitter = protocol::Emitter::capture();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) emitter.phase(std::string(100, 'x'));
    });
  for (auto& t : threads) t.join();
  auto lines = emitter.lines();
  // Four threads with 200 records each; a lost or split line would change the count, and a mixed
  // one would fail the comparison below.
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines)
    EXPECT_EQ(l, R"({"event":"phase","phase":")" + std::string(100, 'x') + "\"}");
}

TEST(SecretMask, EveryOccurrenceReplaced) {
  struct Case {
    std::string text, secret, want;
  };
  // Adjacent matches are replaced one by one, so "sk-1sk-1" becomes two masks. An empty secret
  // changes nothing, as it would match at every position. With "*" as the secret, the inserted
  // mask must not be searched again, or the replacement would never end.
  const std::vector<Case> cases = {
      {"key sk-1 and sk-1.", "sk-1", "key *** and ***."}, {"sk-1sk-1", "sk-1", "******"},
      {"nothing here", "sk-1", "nothing here"},           {"empty secret", "", "empty secret"},
      {"a ** mask inside", "*", "a ****** mask inside"},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::masked(c.text, c.secret), c.want) << c.text;

  protocol::mask_secret("sk-registered");
  // This secret holds a quote and a backslash, which JSON escaping changes, so searching the
  // finished line for the raw text would miss it.
  protocol::mask_secret(R"(sk-q"uo\te)");
  auto emitter = protocol::Emitter::capture();
  emitter.phase("said sk-registered");
  // A record escapes the quote and the backslash; the mask still finds the key.
  emitter.phase(R"(said sk-q"uo\te)");
  EXPECT_EQ(emitter.lines().at(0), R"({"event":"phase","phase":"said ***"})");
  EXPECT_EQ(emitter.lines().at(1), R"({"event":"phase","phase":"said ***"})");
}

}  // namespace
