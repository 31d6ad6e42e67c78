// The prefix cache through HTTP: two chats sharing a long system message,
// the second served from the cache, with the cache on and off; and a pool
// too small to keep one prompt beside another running.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_process.hpp"

namespace {

namespace json = boost::json;
using sim_test::Client;
using sim_test::Reply;
using sim_test::SimProcess;
using Verb = boost::beast::http::verb;

// About 1000 tokens, not one letter repeated: block keys must not repeat.
std::string system_message(std::string_view theme = "answer briefly") {
  std::string s;
  for (int i = 0; s.size() < 4000; ++i)
    s += "rule " + std::to_string(i) + ": " + std::string(theme) + ". ";
  return s;
}

std::string chat(const std::string& system, std::string_view user, bool stream) {
  json::object body;
  body["model"] = "sim-model";
  body["max_tokens"] = 4;
  body["messages"] = json::array{json::object{{"role", "system"}, {"content", system}},
                                 json::object{{"role", "user"}, {"content", user}}};
  if (stream) {
    body["stream"] = true;
    body["stream_options"] = json::object{{"include_usage", true}};
  }
  return json::serialize(body);
}

struct Answer {
  double ms = 0;  // with no token gaps, the time to the first token
  json::object usage;
};

Answer ask(Client& client, const std::string& body, bool stream) {
  const auto t0 = std::chrono::steady_clock::now();
  const Reply r = client.exchange(Verb::post, "/v1/chat/completions", body);
  Answer a;
  a.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.status, 200u) << r.body;
  if (!stream) {
    a.usage = json::parse(r.body).at("usage").as_object();
    return a;
  }
  for (const auto& chunk : sim_test::read_events(r.body).chunks)
    if (const auto* u = chunk.as_object().if_contains("usage")) a.usage = u->as_object();
  return a;
}

std::optional<std::int64_t> cached_tokens(const json::object& usage) {
  const auto* details = usage.if_contains("prompt_tokens_details");
  if (details == nullptr) return std::nullopt;
  return details->at("cached_tokens").as_int64();
}

double counter(const std::string& page, std::string_view family) {
  const std::string head = std::string(family) + "{";
  const auto at = page.find("\n" + head);
  if (at == std::string::npos) return -1;
  const auto space = page.find(' ', at + 1);
  return std::strtod(page.c_str() + space + 1, nullptr);
}

TEST(EngineSimPrefixCache, ASharedSystemMessageIsServedFromTheCache) {
  struct Case {
    const char* cache;
    bool hits;
  };
  for (const auto& c : {Case{"on", true}, Case{"off", false}}) {
    SCOPED_TRACE(c.cache);
    // 200 ms of prefill for 1000 prompt tokens, and nothing else slow.
    SimProcess sim({"--prefix-cache", c.cache, "--ttft-ms", "2", "--itl-ms", "0",
                    "--prefill-ms-per-ktok", "200"});
    Client client(sim.port());
    const std::string system = system_message();
    const Answer first = ask(client, chat(system, "What is a block?", true), true);
    const Answer second = ask(client, chat(system, "And what is a prefix?", true), true);
    const Answer whole = ask(client, chat(system, "Why cache it?", false), false);
    const std::string page = client.exchange(Verb::get, "/metrics").body;
    const auto prompt = [](const Answer& a) { return a.usage.at("prompt_tokens").as_int64(); };
    ASSERT_GT(prompt(first), 1000);

    EXPECT_GE(first.ms, 200 - 5);
    const double queries = counter(page, "vllm:prefix_cache_queries_total");
    const double hits = counter(page, "vllm:prefix_cache_hits_total");
    EXPECT_EQ(queries, static_cast<double>(prompt(first) + prompt(second) + prompt(whole)));
    if (!c.hits) {
      for (const Answer* a : {&first, &second, &whole})
        EXPECT_FALSE(a->usage.contains("prompt_tokens_details")) << json::serialize(a->usage);
      EXPECT_GE(second.ms, 200 - 5);
      EXPECT_EQ(hits, 0);
      continue;
    }
    EXPECT_EQ(cached_tokens(first.usage), 0);
    for (const Answer* a : {&second, &whole}) {
      const auto cached = cached_tokens(a->usage);
      ASSERT_TRUE(cached.has_value()) << json::serialize(a->usage);
      // The whole system message but its last partial block, never the user's words.
      EXPECT_GE(*cached, 4000 / 64 * 16 - 16);
      EXPECT_LE(*cached, prompt(*a) - 4);
      EXPECT_EQ(*cached % 16, 0);
    }
    // 2 ms base and a few uncached tokens, against 200 ms of prefill.
    EXPECT_LT(second.ms, first.ms - 150);
    EXPECT_EQ(hits,
              static_cast<double>(*cached_tokens(second.usage) + *cached_tokens(whole.usage)));
  }
}

// The idle blocks of one prompt give way to the next prompt running, the
// prompt's last blocks first; with room for both, the whole prompt stays.
TEST(EngineSimPrefixCache, IdleBlocksGiveWayToRunningPrompts) {
  struct Case {
    const char* name;
    std::vector<std::string> pool;  // simulator switches
    bool small;
  };
  const Case cases[] = {
      {"70 blocks of 16", {"--num-gpu-blocks", "70", "--block-size", "16"}, true},
      {"the default pool", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--prefix-cache", "on", "--fast"};
    args.insert(args.end(), c.pool.begin(), c.pool.end());
    SimProcess sim(args);
    Client client(sim.port());
    const std::string a = chat(system_message("answer briefly"), "Question one?", true);
    const std::string b = chat(system_message("answer at length"), "Question two?", true);
    ask(client, a, true);
    const Answer other = ask(client, b, true);
    const Answer again = ask(client, a, true);
    const auto prompt = again.usage.at("prompt_tokens").as_int64();
    const auto cached = cached_tokens(again.usage);
    ASSERT_TRUE(cached.has_value());
    if (c.small) {
      // While b ran, the pool had room for this many of a's idle blocks.
      const auto room = (70 * 16 - other.usage.at("prompt_tokens").as_int64()) / 16;
      EXPECT_EQ(*cached, room * 16);
    } else {
      EXPECT_GE(*cached, prompt - 16 - 4);
    }
  }
}

}  // namespace
