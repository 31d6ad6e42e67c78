// Workloads that reuse their prefix, against a scripted engine and the
// simulator: conversations send back what the engine really answered,
// traces keep their instants and share exactly their common blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "e2e/fault_support.hpp"
#include "support/engine_simulator.hpp"
#include "support/temp_dir.hpp"

namespace fault {
namespace {

// The workload is spliced in as raw JSON, while the other two strings are put between quotes
// without escaping, so they must hold no quote or backslash. A null objective can't be written
// this way.
std::string workload_job(const std::string& base_url, const std::string& objective,
                         const std::string& workload) {
  return R"({"baseUrl":")" + base_url +
         R"(","model":"sim-model","profile":"balanced","objective":")" + objective +
         R"(","maxParallel":2,"workload":)" + workload + "}";
}

// Copies the point records out in their order of appearance, so the result doesn't depend on the
// run's own records staying alive.
std::vector<boost::json::object> points_of(const BenchRun& run) {
  std::vector<boost::json::object> points;
  for (const auto& r : run.records())
    if (r.at("event") == "point") points.push_back(r.as_object());
  return points;
}

// Every answer is its own: token i of answer n reads " n<n>t<i>".
TEST(WorkloadE2e, EachTurnCarriesTheAnswersTheEngineGaveAndTheSharedSystemPrompts) {
  // These are declared before the engine, whose handler holds references to them, so they are
  // destroyed after it. The mutex guards the two containers because requests can overlap.
  std::mutex mutex;
  std::vector<boost::json::array> conversations;  // the messages of every turn sent
  std::set<std::string> answers;
  std::atomic<int> next{0};
  ScriptedEngine engine([&](ScriptedEngine::Exchange& ex) {
    // Warm-up and probe requests get a plain answer and leave no trace, or they would be counted
    // as turns of a conversation.
    if (ex.request.warmup() || is_probe(ex.request)) return answer_well(ex);
    const auto body = boost::json::parse(ex.request.body).as_object();
    const unsigned n = ex.request.max_tokens();
    // The atomic increment gives overlapping requests different ids. With id 3 and two tokens the
    // answer is " n3t0 n3t1", a text no other request receives.
    const int id = next++;
    std::string events, answer;
    for (unsigned i = 0; i < n; ++i) {
      const std::string token = " n" + std::to_string(id) + "t" + std::to_string(i);
      answer += token;
      // The finish reason goes with the last token alone: for n = 2, token 0 carries an empty one
      // and token 1 carries "length".
      events += text_event(token, i + 1 == n ? "length" : "");
    }
    {
      // The lock covers the shared containers and is released before the answer is written, so a
      // slow write doesn't hold up other requests.
      std::lock_guard lock(mutex);
      conversations.push_back(body.at("messages").as_array());
      answers.insert(answer);
    }
    ex.write(chunked_answer(events + usage_event(n) + "data: [DONE]\n\n"));
  });
  Workspace ws;
  auto run = run_bench(ws.job_file(workload_job(engine.base_url(), "throughput",
                                                R"({"kind":"sessions","sessions":6,"turns":[2,3],)"
                                                R"("systemPrompts":3,"systemPromptTokens":40})")),
                       120s);
  expect_sound(run);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto points = points_of(run);
  ASSERT_FALSE(points.empty());
  for (const auto& p : points) {
    const auto& summary = p.at("summary").as_object();
    // Six sessions of at least two turns make 12 requests or more.
    EXPECT_GE(p.at("num_prompts").to_number<double>(), 12);
    // The engine said nothing of its cache: unknown, not 0.
    EXPECT_TRUE(summary.at("cached_prompt_share").is_null());
    // No session is shorter than two turns, so both a first and a later turn were there to be
    // timed.
    EXPECT_FALSE(summary.at("ttft_first_turn_p50_ms").is_null());
    EXPECT_FALSE(summary.at("ttft_later_turns_p50_ms").is_null());
  }
  EXPECT_NE(run.result().at("bench_version").as_string().find("+sessions-"), std::string::npos);

  std::set<std::string> system_prompts;
  std::size_t later_turns = 0;
  for (const auto& messages : conversations) {
    // The shortest turn is a system prompt and one user message; the indexing below relies on
    // that.
    ASSERT_GE(messages.size(), 2u);
    const auto role = [&](std::size_t i) { return messages[i].at("role").as_string(); };
    EXPECT_EQ(role(0), "system");
    system_prompts.insert(std::string(messages[0].at("content").as_string()));
    // system, then user and assistant in turn, ending on the new user message.
    for (std::size_t i = 1; i < messages.size(); ++i)
      EXPECT_EQ(role(i), i % 2 == 1 ? "user" : "assistant") << i;
    // Answers sit at the even indexes from 2 on. A second turn has four messages and adds one to
    // the count, a third has six and adds two, so this counts answers sent back rather than turns.
    for (std::size_t i = 2; i < messages.size(); i += 2) {
      ++later_turns;
      const std::string said(messages[i].at("content").as_string());
      // The whole text must match, leading space included; a trimmed or rebuilt answer would not
      // be found.
      EXPECT_TRUE(answers.contains(said)) << "turn carries an answer never given: " << said;
    }
  }
  // Without this the loop above could pass having compared no answer at all.
  EXPECT_GT(later_turns, 0u);
  // Six sessions draw on three prompts. A set of exactly three shows that all of them were used
  // and that a reused prompt is the same to the byte.
  EXPECT_EQ(system_prompts.size(), 3u);
}

// A trace of 40 requests, 100 ms apart, in conversations of growing
// prefixes: each request's output length (40 + its line) names it.
TEST(WorkloadE2e, ATraceKeepsItsInstantsAndSharesExactlyItsCommonBlocks) {
  test_support::TempDir dir;
  std::string trace;
  std::vector<std::vector<int>> ids;
  for (int i = 0; i < 40; ++i) {
    const int conversation = i % 4, depth = 1 + i / 4 % 3;
    std::vector<int> line_ids;
    std::string list;
    for (int d = 0; d < depth; ++d) {
      line_ids.push_back(100 * conversation + d);
      list += (d ? "," : "") + std::to_string(100 * conversation + d);
    }
    ids.push_back(line_ids);
    trace += R"({"timestamp": )" + std::to_string(i * 100) + R"(, "input_length": )" +
             std::to_string(depth * 16) + R"(, "output_length": )" + std::to_string(i + 40) +
             R"(, "hash_ids": [)" + list + "]}\n";
  }
  const std::string trace_file = dir.write("trace.jsonl", trace);
  std::mutex mutex;
  // The output lengths run from 40 to 79 without repeats, so each is a key for its trace line.
  std::map<unsigned, std::pair<Clock::time_point, std::string>> seen;  // by output length
  ScriptedEngine engine([&](ScriptedEngine::Exchange& ex) {
    if (ex.request.warmup() || is_probe(ex.request)) return answer_well(ex);
    // Taken before the parsing and the lock, so that neither adds to the measured arrival time.
    const auto now = Clock::now();
    const auto body = boost::json::parse(ex.request.body).as_object();
    {
      std::lock_guard lock(mutex);
      seen[ex.request.max_tokens()] = {now, std::string(body.at("prompt").as_string())};
    }
    answer_honestly(ex);
  });
  Workspace ws;
  auto run = run_bench(ws.job_file(workload_job(
                           engine.base_url(), "throughput",
                           R"({"kind":"trace","file":")" + trace_file + R"(","blockTokens":8})")),
                       120s);
  expect_sound(run);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.course(), (std::vector<std::string>{"phase:warmup", "phase:probe", "phase:trace",
                                                    "point", "result:ok"}));
  const auto result = run.result();
  EXPECT_EQ(result.at("metrics").at("trace").at("requests"), 40);
  EXPECT_NE(result.at("bench_version").as_string().find("+trace-"), std::string::npos);
  ASSERT_EQ(seen.size(), 40u);
  // Each request arrived at its instant, counted from the first.
  const auto first = seen.at(40).first;
  std::vector<double> off_ms;
  for (unsigned i = 0; i < 40; ++i) {
    const double at =
        std::chrono::duration<double, std::milli>(seen.at(i + 40).first - first).count();
    off_ms.push_back(std::abs(at - 100.0 * i));
  }
  // After sorting, index 20 is just past the middle of 40 deviations, and index 37 leaves out the
  // two largest, so a stray delay of the machine doesn't fail the test.
  std::ranges::sort(off_ms);
  EXPECT_LT(off_ms[20], 5.0);
  EXPECT_LT(off_ms[37], 50.0);
  // Two requests share exactly the prompt of their common leading ids.
  const auto prompt = [&](int i) { return seen.at(static_cast<unsigned>(i + 40)).second; };
  for (int a = 0; a < 40; ++a)
    for (int b = a + 1; b < 40; ++b) {
      // Counts the leading ids the two lines have in common, stopping at the first difference or
      // at the end of the shorter list.
      std::size_t shared = 0;
      while (shared < ids[a].size() && shared < ids[b].size() && ids[a][shared] == ids[b][shared])
        ++shared;
      const std::string pa = prompt(a), pb = prompt(b);
      std::size_t common = 0;
      while (common < pa.size() && common < pb.size() && pa[common] == pb[common]) ++common;
      std::size_t words = 0, at = 0;  // the bytes of the first 8 x shared words of a
      // For two shared ids the loop stops after the 17th space, with `at` one past it; `at - 1`
      // leaves that space out. If the prompt has too few spaces, the whole of it is taken.
      for (; at < pa.size() && words <= 8 * shared; ++at) words += pa[at] == ' ';
      const std::size_t block_bytes = words > 8 * shared ? at - 1 : pa.size();
      EXPECT_GE(common, shared == 0 ? 0 : block_bytes) << a << " " << b;
      // Holds when both lists go on with different ids. In this trace those are pairs from
      // different conversations, since within one the shorter list is a prefix of the longer. The
      // 40 bytes allow for texts that happen to begin alike.
      if (shared < std::min(ids[a].size(), ids[b].size())) {
        EXPECT_LT(common, block_bytes + 40) << a << " " << b << ": they differ after the ids";
      }
    }
}

// Under a load the rate starts conversations: each first turn leaves at its
// instant, and the later turns follow their answers.
TEST(WorkloadE2e, UnderALoadConversationsStartAtTheInstantsOfTheSchedule) {
  std::mutex mutex;
  std::vector<Clock::time_point> first_turns;
  std::atomic<int> later_turns{0};
  ScriptedEngine engine([&](ScriptedEngine::Exchange& ex) {
    if (ex.request.warmup() || is_probe(ex.request)) return answer_well(ex);
    const auto now = Clock::now();
    const auto body = boost::json::parse(ex.request.body).as_object();
    // Two messages are the system prompt and the first user message; a second turn already has
    // four.
    if (body.at("messages").as_array().size() == 2) {
      std::lock_guard lock(mutex);
      first_turns.push_back(now);
    } else {
      ++later_turns;
    }
    answer_honestly(ex);
  });
  Workspace ws;
  // Written out here because workload_job would put quotes around the null objective. Ten
  // conversations a second for 5 s make 50, and two turns each make the 100 prompts and 50 later
  // turns expected below.
  const std::string job = R"({"baseUrl":")" + engine.base_url() +
                          R"(","model":"sim-model","profile":"balanced","objective":null,)"
                          R"("load":{"arrival":"constant","rates":[10],"pointS":5},)"
                          R"("workload":{"kind":"sessions","turns":[2,2],"systemPrompts":1,)"
                          R"("systemPromptTokens":20,"thinkTimeS":[0.05,0.1]}})";
  auto run = run_bench(ws.job_file(job), 120s);
  expect_sound(run);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto points = points_of(run);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].at("phase"), "rate");
  EXPECT_EQ(points[0].at("num_prompts"), 100);
  const auto& summary = points[0].at("summary").as_object();
  EXPECT_FALSE(summary.at("ttft_later_turns_p50_ms").is_null());
  // The rate expected is that of conversations started, 10 a second, although twice as many
  // requests go out.
  EXPECT_NEAR(summary.at("achieved_rps").to_number<double>(), 10.0, 1.5);
  EXPECT_EQ(later_turns.load(), 50);
  ASSERT_EQ(first_turns.size(), 50u);
  // Handlers may take the lock in another order than they read the clock. Once sorted, entry i is
  // due i x 100 ms after the earliest.
  std::ranges::sort(first_turns);
  std::vector<double> off_ms;
  for (std::size_t i = 0; i < first_turns.size(); ++i)
    off_ms.push_back(std::abs(
        std::chrono::duration<double, std::milli>(first_turns[i] - first_turns[0]).count() -
        100.0 * static_cast<double>(i)));
  std::ranges::sort(off_ms);
  EXPECT_LT(off_ms[25], 5.0);
  EXPECT_LT(off_ms[47], 50.0);
}

TEST(WorkloadE2e, ABadTraceLineEndsTheRunNamingTheLine) {
  test_support::TempDir dir;
  const std::string trace_file = dir.write(
      "trace.jsonl", R"({"timestamp": 0, "input_length": 8, "output_length": 4, "hash_ids": [1]})"
                     "\n\n"
                     R"({"timestamp": 5, "input_length": 8, "output_length": 4})"
                     "\n");
  ScriptedEngine engine(answer_well);
  Workspace ws;
  auto run =
      run_bench(ws.job_file(workload_job(engine.base_url(), "throughput",
                                         R"({"kind":"trace","file":")" + trace_file + R"("})")),
                60s);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("corpus error: " + trace_file + " line 3: hash_ids is missing"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.records().empty()) << run.out;
}

// The simulator's prefix cache: later turns find their history cached, so
// their first token comes sooner than with the cache off, and the share of
// cached prompt tokens is reported.
TEST(WorkloadE2e, ThePrefixCacheLowersLaterTurnsTtftAndItsShareIsReported) {
  std::map<std::string, boost::json::object> summaries;
  for (const std::string cache : {"on", "off"}) {
    // The two runs differ in the cache switch alone. At 100 ms per ktok the 2000-token system
    // prompt weighs about 200 ms against a base of 5 ms, so reusing it shows clearly in the time
    // to first token.
    test_support::EngineSimulator sim({"--prefix-cache", cache, "--ttft-ms", "5", "--itl-ms", "1",
                                       "--prefill-ms-per-ktok", "100"});
    Workspace ws;
    auto run =
        run_bench(ws.job_file(workload_job(sim.base_url(), "throughput",
                                           R"({"kind":"sessions","sessions":4,"turns":[3,3],)"
                                           R"("systemPrompts":1,"systemPromptTokens":2000})")),
                  120s);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto points = points_of(run);
    ASSERT_FALSE(points.empty());
    // The first point of each run is kept, so like is compared with like; front() needs the check
    // for an empty list above.
    summaries[cache] = points.front().at("summary").as_object();
    if (cache == "on") {
      EXPECT_NE(run.engine_err.find("prefix cache hit rate"), std::string::npos) << run.engine_err;
    }
  }
  const auto& on = summaries["on"];
  const auto& off = summaries["off"];
  EXPECT_GT(on.at("cached_prompt_share").to_number<double>(), 0.5) << on;
  EXPECT_TRUE(off.at("cached_prompt_share").is_null()) << off;
  // A clear margin instead of a bare "less than": if later turns take 200 ms without the cache,
  // they must take under 120 ms with it.
  EXPECT_LT(on.at("ttft_later_turns_p50_ms").to_number<double>(),
            0.6 * off.at("ttft_later_turns_p50_ms").to_number<double>())
      << on << "\n"
      << off;
}

}  // namespace
}  // namespace fault
