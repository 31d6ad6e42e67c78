// The stream reader's line cutting and event handling against a plain
// reading of the same bytes: the lines must not depend on how the bytes were
// cut into chunks, and the tally must match what a full JSON parse of every
// event says. The first input byte picks the chunk sizes; the rest is the
// answer body.
#include <boost/json/parse.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generator/line_scanner.hpp"
#include "generator/stream_state.hpp"
#include "reference_text.hpp"

namespace {

namespace json = boost::json;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "event_stream_fuzz: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Chunk lengths from a seed: small and irregular, so lines get cut anywhere.
std::vector<std::string_view> chunks_of(std::string_view body, std::uint8_t seed) {
  std::vector<std::string_view> chunks;
  std::uint32_t state = seed * 2654435761u + 1;
  while (!body.empty()) {
    state = state * 1103515245u + 12345u;
    std::size_t n = seed == 0 ? body.size() : 1 + (state >> 16) % (seed % 64 + 1);
    n = std::min(n, body.size());
    chunks.push_back(body.substr(0, n));
    body.remove_prefix(n);
  }
  return chunks;
}

struct Tally {
  std::optional<std::string> finish_reason;
  std::optional<std::uint32_t> usage_tokens;
  std::uint32_t content_events = 0;
  bool saw_done = false;
  bool cut = false;  // a text event beyond the expected tokens and their slack came
  // A line the full parse refuses for an escaped UTF-16 surrogate, which the
  // reader takes as U+FFFD when it stands alone: this reference cannot say.
  bool unknown = false;
};

constexpr std::uint32_t kExpected = 32;

bool has_surrogate_escape(std::string_view payload) {
  for (std::size_t at = payload.find("\\u"); at != payload.npos; at = payload.find("\\u", at + 1)) {
    if (at + 4 > payload.size()) return false;
    const char a = payload[at + 2], b = payload[at + 3];
    if ((a == 'd' || a == 'D') &&
        std::string_view("89abcdefABCDEF").find(b) != std::string_view::npos)
      return true;
  }
  return false;
}

const json::value* member(const json::value& v, std::string_view key) {
  const auto* obj = v.if_object();
  return obj ? obj->if_contains(key) : nullptr;
}

// One line as the stream reader's rules describe it.
void reference_line(std::string_view line, Tally& t) {
  if (t.cut || !fuzz_ref::valid_utf8(line)) return;
  std::string_view text = fuzz_ref::trim(line);
  if (!text.starts_with("data:")) return;
  std::string_view payload = fuzz_ref::trim(text.substr(5));
  if (payload == "[DONE]") {
    t.saw_done = true;
    return;
  }
  json::error_code ec;
  json::parse_options opt;
  opt.max_depth = generator::EventParser::max_depth;
  json::value v = json::parse(payload, ec, {}, opt);
  if (ec) {
    t.unknown = t.unknown || has_surrogate_escape(payload);
    return;
  }
  if (const auto* usage = member(v, "usage")) {
    if (const auto* n = member(*usage, "completion_tokens")) {
      if (n->is_uint64())
        t.usage_tokens = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(n->get_uint64(), std::numeric_limits<std::uint32_t>::max()));
      if (n->is_int64() && n->get_int64() >= 0)
        t.usage_tokens = static_cast<std::uint32_t>(
            std::min<std::int64_t>(n->get_int64(), std::numeric_limits<std::uint32_t>::max()));
    }
  }
  const auto* choices = member(v, "choices");
  if (choices == nullptr || !choices->is_array() || choices->get_array().empty()) return;
  const json::value& choice = choices->get_array()[0];
  const json::value* text_value = member(choice, "text");
  if (text_value == nullptr) {
    if (const auto* delta = member(choice, "delta")) text_value = member(*delta, "content");
  }
  if (text_value != nullptr && text_value->is_string() && !text_value->get_string().empty()) {
    if (t.content_events == kExpected + generator::StreamState::token_slack) {
      t.cut = true;
      return;
    }
    ++t.content_events;
  }
  if (const auto* reason = member(choice, "finish_reason")) {
    if (reason->is_string() && !reason->get_string().empty() && !t.finish_reason)
      t.finish_reason.emplace(reason->get_string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t seed = data[0];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The lines and the tail of a plain split at every line feed.
  std::vector<std::string_view> want;
  std::size_t pos = 0;
  for (std::size_t lf; (lf = body.find('\n', pos)) != body.npos; pos = lf + 1)
    want.push_back(body.substr(pos, lf - pos));
  std::string_view want_tail = body.substr(pos);
  bool short_lines = want_tail.size() <= generator::max_line_tail;
  for (auto l : want) short_lines = short_lines && l.size() <= generator::max_line_tail;

  // Lines through the scanner, chunk by chunk.
  std::vector<std::string> got;
  std::string buffer;
  for (auto chunk : chunks_of(body, seed))
    generator::scan_lines(buffer, chunk, [&](std::string_view l) { got.emplace_back(l); });
  check(buffer.size() <= generator::max_line_tail, "tail buffer above its bound");
  if (short_lines) {
    check(got.size() == want.size(), "line count depends on chunking");
    for (std::size_t i = 0; i < want.size(); ++i) check(got[i] == want[i], "line differs");
    check(buffer == want_tail, "tail differs");
  }

  // The tally against a full parse of every line.
  const auto t0 = generator::StreamState::clock::now();
  generator::StreamState state(kExpected);
  std::string state_buffer;
  for (auto chunk : chunks_of(body, seed)) generator::scan_lines(state_buffer, chunk, state);
  Tally ref;
  for (auto l : want) reference_line(l, ref);
  if (short_lines && !ref.unknown) {
    const auto& t = state.tally();
    check(state.was_cut() == ref.cut, "cut differs");
    check(t.saw_done == ref.saw_done, "saw_done differs");
    check(t.content_events == ref.content_events, "content_events differs");
    check(t.usage_tokens == ref.usage_tokens, "usage_tokens differs");
    check(t.finish_reason == ref.finish_reason, "finish_reason differs");
    check(state.gaps().size() == (t.content_events == 0 ? 0 : t.content_events - 1),
          "one gap per text event after the first");
  }

  generator::RequestSample s = std::move(state).finish(t0);
  check(s.failure.has_value() == !s.completed, "a sample says why exactly when it failed");
  if (!s.ttft_ms) {
    check(!s.completed && !s.e2el_ms && s.output_tokens == 0,
          "no-first-token sample carries figures");
  } else {
    check(s.ttft_ms && s.e2el_ms && *s.ttft_ms >= 0 && *s.e2el_ms >= 0, "missing timings");
    check(s.tpot_ms.has_value() == (s.output_tokens >= 2), "tpot presence");
    if (s.tpot_ms) check(std::isfinite(*s.tpot_ms), "tpot not finite");
    check(!s.short_stop || s.completed, "short stop without completion");
  }
  return 0;
}
