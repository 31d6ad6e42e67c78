/*
 * Checks that scan_lines cuts a byte stream into the same lines, and StreamState reads the same
 * events from them, wherever the chunks are split. A buffer owned by the caller carries the
 * unfinished line from one call to the next, so it has to be the same one for a whole stream.
 * Further tests cover the limit on that leftover and, through a replaced global operator new that
 * counts calls, show that reading allocates nothing once warmed up.
 */
#include "generator/line_scanner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "generator/stream_state.hpp"

// Every allocation of this test binary is counted, so the steady state of the
// stream reader can be shown to allocate nothing.
namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like running out of memory, so a zero size asks
  // for one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Out of line, so the compiler does not pair the inlined free() with new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace generator {
namespace {

std::vector<std::string> lines_of(const std::vector<std::string_view>& chunks) {
  std::vector<std::string> lines;
  std::string buffer;
  for (auto chunk : chunks)
    scan_lines(buffer, chunk, [&](std::string_view line) { lines.emplace_back(line); });
  // The leftover is listed as well, so a test also notices bytes that were wrongly kept or
  // dropped.
  lines.push_back("tail:" + buffer);
  return lines;
}

// Long lines shown by their length, so a failure stays readable.
std::vector<std::string> brief(std::vector<std::string> lines) {
  for (auto& l : lines)
    if (l.size() > 80) l = "<" + std::to_string(l.size()) + " bytes>";
  return lines;
}

// Mixes CR LF and LF endings, a comment line, a two-byte character, an event with no choices and
// an unfinished last line, so that moving the cut hits each of them.
const std::string kStream =
    "data: {\"choices\":[{\"text\":\"a\"}]}\r\n\r\n"
    ": keep-alive\n"
    "data: {\"choices\":[{\"text\":\"\xC3\xA9\",\"finish_reason\":\"length\"}]}\n\n"
    "data: {\"choices\":[],\"usage\":{\"completion_tokens\":2}}\n\n"
    "data: [DONE]\n\n"
    "data: partial";

TEST(ScanLines, GivesTheSameLinesHoweverTheBytesArrive) {
  const auto want = lines_of({kStream});
  // Nine line feeds give nine lines, blank ones included, and the tail is the tenth entry.
  ASSERT_EQ(want.size(), 10u);
  EXPECT_EQ(want.back(), "tail:data: partial");
  // Every single cut, then every fixed chunk size.
  for (std::size_t cut = 0; cut <= kStream.size(); ++cut) {
    std::string_view s = kStream;
    EXPECT_EQ(lines_of({s.substr(0, cut), s.substr(cut)}), want) << "cut at " << cut;
  }
  for (std::size_t size = 1; size <= kStream.size(); ++size) {
    std::vector<std::string_view> chunks;
    for (std::size_t at = 0; at < kStream.size(); at += size)
      chunks.push_back(std::string_view(kStream).substr(at, size));
    EXPECT_EQ(lines_of(chunks), want) << "chunks of " << size;
  }
}

TEST(ScanLines, GivesTheSameEventsHoweverTheBytesArrive) {
  auto tally_of = [](const std::vector<std::string_view>& chunks) {
    StreamState state(2);
    std::string buffer;
    for (auto chunk : chunks) scan_lines(buffer, chunk, state);
    // Only the number of gaps is compared, since their lengths depend on the clock. Two text
    // events leave one gap.
    return std::make_tuple(state.tally().content_events, state.tally().finish_reason,
                           state.tally().usage_tokens, state.tally().saw_done, state.gaps().size());
  };
  const auto want = tally_of({kStream});
  EXPECT_EQ(want, std::make_tuple(2u, std::optional<std::string>("length"),
                                  std::optional<std::uint32_t>(2u), true, std::size_t{1}));
  for (std::size_t a = 0; a <= kStream.size(); ++a) {
    // The step of 7 keeps the pairs of cuts few enough to run quickly, while the first cut still
    // visits each position.
    for (std::size_t b = a; b <= kStream.size(); b += 7) {
      std::string_view s = kStream;
      EXPECT_EQ(tally_of({s.substr(0, a), s.substr(a, b - a), s.substr(b)}), want) << a << "," << b;
    }
  }
}

TEST(ScanLines, DropsTailsLongerThanTheLimit) {
  const std::string at_limit(max_line_tail, 'x');
  const std::string over_limit(max_line_tail + 1, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  };
  // The limit applies to what is left waiting after a chunk, not to the length of a line. At the
  // limit plus one byte the waiting part is thrown away, and what follows is read as a new line,
  // hence "y". A line of the same length is delivered whole if its line feed comes in the chunk
  // that completes it.
  const std::vector<Case> cases = {
      {"a tail at the limit is kept", {at_limit, "\n"}, {at_limit, "tail:"}},
      {"a tail over the limit is dropped", {over_limit, "y\n"}, {"y", "tail:"}},
      {"a tail growing over the limit is dropped", {at_limit, "z", "y\n"}, {"y", "tail:"}},
      {"a long line complete in one chunk is kept", {over_limit + "\n"}, {over_limit, "tail:"}},
      {"a long line that completes in the next chunk is kept",
       {over_limit.substr(0, 100), over_limit.substr(100) + "\nb"},
       {over_limit, "tail:b"}},
      {"only the tail after the last line feed counts",
       {"a\n" + over_limit, "y\n"},
       {"a", "y", "tail:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(brief(lines_of(std::vector<std::string_view>(c.chunks.begin(), c.chunks.end()))),
              brief(c.want));
  }
}

// A vLLM-like answer: one event per chunk mostly, some coalesced, some cut.
std::vector<std::string> recorded_chunks(int events) {
  std::string stream;
  for (int i = 0; i < events; ++i) {
    stream +=
        R"(data: {"id":"cmpl-8f3a2b9c","object":"text_completion","created":1718000000,"model":"m","choices":[{"index":0,"text":" tok)" +
        std::to_string(i) +
        R"(","logprobs":null,"finish_reason":null,"stop_reason":null}],"usage":null})" + "\n\n";
  }
  std::vector<std::string> chunks;
  std::size_t at = 0;
  // A fixed seed gives the same cuts on each run. Sizes range from 60 to 459 bytes; the first is
  // 1103527590 >> 16 = 16838, 16838 % 400 = 38, so 98 bytes.
  unsigned seed = 1;
  while (at < stream.size()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t size = 60 + (seed >> 16) % 400;
    chunks.push_back(stream.substr(at, size));
    at += size;
  }
  return chunks;
}

TEST(ScanLines, SteadyStateAllocatesNothing) {
  const auto warm = recorded_chunks(50);
  const auto measured = recorded_chunks(1000);
  // Room for 2000 is enough for the 1050 events of both runs, so the gaps never have to grow. The
  // warm run lets the line buffer reach its working size before counting starts.
  StreamState state(2000);
  std::string buffer;
  for (const auto& c : warm) scan_lines(buffer, c, state);
  long before = g_allocations.load();
  for (const auto& c : measured) scan_lines(buffer, c, state);
  // Read before the checks below, whose own allocations would otherwise be counted.
  long after = g_allocations.load();
  EXPECT_EQ(state.tally().content_events, 1050u);
  EXPECT_EQ(after - before, 0);

  // The count is real: without room reserved for the gaps, growing them allocates.
  StreamState unreserved(1);
  before = g_allocations.load();
  // The buffer is already warm from the runs above, which leaves the new state as the source of
  // the allocations.
  for (const auto& c : measured) scan_lines(buffer, c, unreserved);
  EXPECT_GT(g_allocations.load() - before, 0);
}

}  // namespace
}  // namespace generator
