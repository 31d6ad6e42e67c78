// The client's response reader: heads (interim ones skipped) and the body
// framing after the final head, fed in pieces of irregular size exactly as
// the connection feeds it. Whatever the bytes, the reader must stay inside
// its bounds, and the body must not depend on how the bytes were cut. The
// first input byte picks the piece sizes; the rest is what the server sent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "http/response_head.hpp"
#include "http/response_reader.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "http_framing_fuzz: %s\n", what);
  std::abort();
}

struct Outcome {
  std::optional<unsigned> status;
  std::string body;
  bool done = false;
  bool failed = false;
};

// Reads `wire` in pieces of at most `piece` bytes (all at once for 0), as the
// connection does: bytes not taken are handed over again with the next ones.
Outcome read(std::string_view wire, std::size_t piece) {
  Outcome out;
  std::string pending;
  std::size_t offset = 0;
  auto more = [&] {
    if (offset >= wire.size()) return false;
    std::size_t n = piece == 0 ? wire.size() : std::min(piece, wire.size() - offset);
    pending.append(wire.substr(offset, n));
    offset += n;
    return true;
  };
  http::ResponseReader reader;
  auto on_body = [&](std::string_view d) { out.body.append(d); };
  for (;;) {
    boost::system::error_code ec;
    const bool in_body = reader.has_head();
    const std::size_t used = pending.empty() ? 0 : reader.read(pending, on_body, ec);
    if (used > pending.size()) fail("consumed more than it was given");
    pending.erase(0, used);
    if (ec) {
      out.failed = true;
      break;
    }
    if (reader.done()) break;
    if (!reader.has_head() && pending.size() > http::ResponseHeadParser::header_limit + 1)
      fail("head beyond its limit");
    // Framing bytes are never kept: what the body left is only past its end.
    if (in_body && !pending.empty()) fail("undecoded bytes left while the body goes on");
    if (used == 0 && !more()) break;
  }
  if (reader.has_head()) out.status = reader.head().status;
  out.done = reader.done();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t piece = data[0] % 17;
  Outcome whole = read(wire, 0);
  Outcome cut = read(wire, piece);
  if (whole.body.size() > wire.size()) fail("more body than input");
  // A complete, well-framed answer reads the same however it arrives.
  if (whole.done && !whole.failed) {
    if (!cut.done || cut.failed) fail("a cut answer did not end like the whole one");
    if (cut.status != whole.status || cut.body != whole.body) fail("the cut changed the answer");
  }
  return 0;
}
