// The simulator's prefix cache as pure parts: prompt blocks and their chained
// keys, hits, LRU eviction within the room the pool leaves, and what a hit
// changes in the answer (usage, TTFT).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine_sim/completion_request.hpp"
#include "engine_sim/event_texts.hpp"
#include "engine_sim/latency_model.hpp"
#include "engine_sim/prefix_cache.hpp"
#include "engine_sim/prompt_blocks.hpp"

namespace {

using engine_sim::PrefixCache;
using engine_sim::PromptBlocks;
using Keys = std::vector<std::uint64_t>;

// Feeds the text in a single append, which makes its result the reference the piecewise test
// compares against. The keys are copied out because the PromptBlocks that holds them ends with
// this call.
Keys keys_of(const std::string& text) {
  PromptBlocks b;
  b.append(text);
  return {b.keys().begin(), b.keys().end()};
}

// Text of `blocks` whole blocks, each filled with its own letter.
std::string blocks_text(const std::string& letters) {
  std::string out;
  for (char c : letters) out += std::string(engine_sim::prefix_block_bytes, c);
  return out;
}

// A key stands for its block and for everything before it. Changing "abcd" to "abxd" therefore
// keeps two leading keys, and the fourth block, though still all d, no longer counts as shared.
TEST(PromptBlocks, KeysChainOverEveryBlockBefore) {
  const Keys base = keys_of(blocks_text("abcd"));
  ASSERT_EQ(base.size(), 4u);
  struct Case {
    const char* name;
    std::string text;
    std::size_t equal_leading;  // keys equal to base's, from the start
    std::size_t keys;
  };
  // Byte 10 lies inside the first block, so this one changed byte has to alter the first key and,
  // through the chain, the rest.
  std::string first_byte_changed = blocks_text("abcd");
  first_byte_changed[10] = 'z';
  const Case cases[] = {
      {"same text", blocks_text("abcd"), 4, 4},
      {"third block differs", blocks_text("abxd"), 2, 4},
      {"a byte of the first block differs: no later block matches", first_byte_changed, 0, 4},
      {"same blocks after another first block", blocks_text("xbcd"), 0, 4},
      {"longer prompt with the same start", blocks_text("abcde"), 4, 5},
      {"partial tail has no key", blocks_text("abc") + "dd", 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Keys k = keys_of(c.text);
    EXPECT_EQ(k.size(), c.keys);
    // Counts the run of equal keys from the start and stops at the first mismatch. Both sizes
    // bound it because "abcde" yields five keys against the four of base.
    std::size_t equal = 0;
    while (equal < k.size() && equal < base.size() && k[equal] == base[equal]) ++equal;
    EXPECT_EQ(equal, c.equal_leading);
  }
}

TEST(PromptBlocks, PiecesGiveTheKeysOfTheWholeText) {
  const std::string text = blocks_text("abcdef") + "tail";
  // The cuts sit on and around the 64-byte block size: one byte at a time, just short of a block,
  // exactly one, just over, and 200 bytes, which completes several blocks in one append. The text
  // is 6 * 64 + 4 = 388 bytes, so a partial tail is carried too.
  for (std::size_t cut : {1u, 7u, 63u, 64u, 65u, 200u}) {
    SCOPED_TRACE(cut);
    PromptBlocks b;
    for (std::size_t at = 0; at < text.size(); at += cut) b.append(text.substr(at, cut));
    EXPECT_EQ(Keys(b.keys().begin(), b.keys().end()), keys_of(text));
    EXPECT_EQ(b.bytes(), text.size());
  }
}

TEST(PromptBlocks, TheBlockHoldingTheLastTokenIsNeverLookedUp) {
  struct Case {
    std::size_t bytes;
    std::size_t keys;
    std::size_t limit;
  };
  // The limit leaves out the block with the last byte even when that block is full. 128 bytes give
  // two keys but a limit of 1; one more byte moves the end into a third block, and 129 gives a
  // limit of 2.
  const Case cases[] = {{0, 0, 0}, {63, 0, 0}, {64, 1, 0}, {65, 1, 1}, {128, 2, 1}, {129, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    PromptBlocks b;
    b.append(std::string(c.bytes, 'q'));
    EXPECT_EQ(b.keys().size(), c.keys);
    EXPECT_EQ(b.lookup_limit(), c.limit);
  }
}

TEST(PrefixCache, HitsAreTheLeadingCachedBlocksOnly) {
  struct Case {
    const char* name;
    Keys keys;
    std::size_t limit;
    std::size_t hits;
  };
  // Blocks 1 to 4 are cached beforehand. In {1, 9, 3, 4} blocks 3 and 4 are present, yet only 1
  // counts, since a hit is usable only if everything before it hit as well.
  const Case cases[] = {
      {"whole prefix shared", {1, 2, 3, 4, 5}, 5, 4},
      {"shared then different", {1, 2, 9, 10}, 4, 2},
      {"first block differs, later ones cached", {9, 2, 3, 4}, 4, 0},
      {"a gap stops the hits", {1, 9, 3, 4}, 4, 1},
      {"the lookup limit bounds the hits", {1, 2, 3, 4}, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrefixCache cache;
    const Keys first{1, 2, 3, 4};
    // Acquiring on an empty cache reports no hits but stores the blocks; after the release they
    // stay cached and idle for the second acquire to find.
    EXPECT_EQ(cache.acquire(first, 4), 0u);
    cache.release(first);
    EXPECT_EQ(cache.acquire(c.keys, c.limit), c.hits);
  }
}

TEST(PrefixCache, IdleBlocksAreEvictedLeastRecentlyUsedFirst) {
  PrefixCache cache;
  const Keys a{1, 2}, b{3, 4}, c{5, 6};
  // Leaves six idle blocks whose age follows the order of use: a oldest, c newest.
  for (const Keys& k : {a, b, c}) {
    cache.acquire(k, k.size());
    cache.release(k);
  }
  // a is used again, so b is now the oldest.
  EXPECT_EQ(cache.acquire(a, 2), 2u);
  cache.release(a);
  cache.evict_to(4);
  EXPECT_EQ(cache.blocks(), 4u);
  // Zero hits show that b was the pair evicted. The same acquire also puts b back, so there are
  // six blocks again for the next eviction.
  EXPECT_EQ(cache.acquire(b, 2), 0u);
  cache.release(b);
  // b came back last: c is the oldest now and goes when room shrinks again.
  cache.evict_to(4);
  EXPECT_EQ(cache.acquire(c, 2), 0u);
  cache.release(c);
}

TEST(PrefixCache, APromptsFirstBlocksOutliveItsLastOnes) {
  PrefixCache cache;
  const Keys k{1, 2, 3};
  cache.acquire(k, 3);
  cache.release(k);
  // Only one block may stay, and it has to be block 1. Hits are counted from the front, so keeping
  // 2 or 3 instead would give no hits at all.
  cache.evict_to(1);
  EXPECT_EQ(cache.acquire(k, 3), 1u);
}

TEST(PrefixCache, BlocksOfRunningRequestsAreNeverEvicted) {
  PrefixCache cache;
  const Keys running{1, 2, 3};
  cache.acquire(running, 3);
  cache.evict_to(0);
  EXPECT_EQ(cache.blocks(), 3u);
  EXPECT_EQ(cache.idle_blocks(), 0u);
  // A second request beside it shares its blocks; both must give them back
  // before they can go.
  EXPECT_EQ(cache.acquire(running, 3), 3u);
  // One of two holders lets go. The blocks are still held by the other request, so the eviction
  // below must not remove them.
  cache.release(running);
  cache.evict_to(0);
  EXPECT_EQ(cache.blocks(), 3u);
  cache.release(running);
  EXPECT_EQ(cache.idle_blocks(), 3u);
  cache.evict_to(0);
  EXPECT_EQ(cache.blocks(), 0u);
}

TEST(PrefixCache, RoomIsWhatThePoolLeavesBesideTheRunningTokens) {
  struct Case {
    std::uint64_t pool;
    std::uint64_t running;
    std::uint64_t room;
  };
  // Room is the free tokens divided by 16, rounded down: (1600 - 815) / 16 = 49. Running tokens
  // above the pool give 0 instead of wrapping around in unsigned arithmetic, and a pool of 0 gives
  // a fixed room, not none.
  const Case cases[] = {
      {1600, 0, 100}, {1600, 800, 50}, {1600, 815, 49}, {1600, 2000, 0}, {0, 0, 27910},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pool) + " " + std::to_string(c.running));
    EXPECT_EQ(engine_sim::idle_room_blocks(c.pool, c.running), c.room);
  }
}

TEST(PrefixCache, ChatBlocksFollowTheMessagesWithTheirRoles) {
  auto blocks = [](const std::string& body) {
    // The last argument turns block building on; the call further down that omits it gets a
    // request without keys.
    auto r = engine_sim::parse_completion_request(engine_sim::Endpoint::Chat, body, true);
    EXPECT_TRUE(r.has_value());
    return Keys(r->blocks.keys().begin(), r->blocks.keys().end());
  };
  const std::string system(1000, 's');
  auto chat = [&](const std::string& role, const std::string& user) {
    return R"({"messages":[{"role":"system","content":")" + system + R"("},{"role":")" + role +
           R"(","content":")" + user + R"("}]})";
  };
  const Keys a = blocks(chat("user", std::string(300, 'a')));
  const Keys b = blocks(chat("user", std::string(300, 'b')));
  const Keys other_role = blocks(chat("assistant", std::string(300, 'a')));
  // Roles take no room: 1300 bytes of text make 20 whole blocks. The system
  // message fills 15 of them; the 16th holds the next message's start.
  ASSERT_EQ(a.size(), 20u);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 15, b.begin()));
  EXPECT_NE(a[16], b[16]);
  // Both prompts have the same text here and differ only in the second message's role, so the role
  // must enter the key although it adds no bytes.
  EXPECT_NE(a[15], other_role[15]);
  // Without the cache the request is read as before, with no blocks.
  auto plain = engine_sim::parse_completion_request(engine_sim::Endpoint::Chat, chat("user", "hi"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->blocks.keys().empty());
}

TEST(PrefixCache, UsageCarriesCachedTokensOnlyWhenTheCacheIsOn) {
  auto req = engine_sim::parse_completion_request(
      engine_sim::Endpoint::Chat,
      R"({"messages":[{"role":"user","content":"twelve bytes"}],"stream":true,)"
      R"("stream_options":{"include_usage":true},"max_tokens":2})");
  ASSERT_TRUE(req.has_value());
  const engine_sim::SimOptions opts;
  const engine_sim::Identity who{"chatcmpl-1", "m", 7};
  const engine_sim::AnswerPlan plan{2, "length"};
  // The closing braces are part of the expected text, which pins usage as the last member of the
  // answer. The 12-byte prompt counts as 3 tokens.
  const std::string off_usage =
      R"("usage":{"completion_tokens":2,"prompt_tokens":3,"total_tokens":5}})";
  const std::string on_usage = R"("usage":{"completion_tokens":2,"prompt_tokens":3,)"
                               R"("prompt_tokens_details":{"cached_tokens":0},"total_tokens":5}})";
  struct Case {
    std::optional<std::uint64_t> cached;
    std::string usage;
  };
  // No value and zero are different things: nullopt leaves prompt_tokens_details out, while 0
  // still reports it with cached_tokens 0.
  for (const auto& c : {Case{std::nullopt, off_usage}, Case{0, on_usage}}) {
    SCOPED_TRACE(c.usage);
    const auto ev = engine_sim::render_events(*req, opts, who, plan, 0, c.cached);
    EXPECT_NE(ev.usage.find(c.usage), std::string::npos) << ev.usage;
    const auto whole = engine_sim::render_full_answer(*req, opts, who, plan, c.cached);
    EXPECT_TRUE(whole.ends_with(c.usage)) << whole;
  }
}

TEST(PrefixCache, CachedTokensSkipOnlyThePrefillPartOfTtft) {
  engine_sim::SimOptions o;
  o.ttft_ms = 10;
  o.prefill_ms_per_ktok = 100;
  engine_sim::CompletionRequest r;
  r.prompt_tokens = 2000;
  struct Case {
    std::uint64_t cached;
    double ttft;
  };
  // TTFT is 10 ms plus 100 ms per thousand uncached prompt tokens: 1000 of 2000 cached gives 10 +
  // 100 = 110. A cached count above the prompt's length is held at the base 10 and never goes
  // below it.
  for (const auto& c : {Case{0, 210}, Case{1000, 110}, Case{2000, 10}, Case{5000, 10}}) {
    SCOPED_TRACE(c.cached);
    EXPECT_DOUBLE_EQ(engine_sim::ttft_ms(o, r, 0, c.cached), c.ttft);
  }
}

}  // namespace
