/*
 * Frames events as HTTP chunks and sends them over a socket. write picks one chunk for the whole
 * block or one per event, and both ways go through write_chunk, which mixes in noise if asked. The
 * bytes then leave either as one gathered write or through write_split in small pieces. Cut sizes
 * come from a seeded generator and noise from a rotating index, both kept between calls, so await
 * each write before starting the next. Socket errors come back as values.
 */
#include "stream_writer.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <span>

namespace engine_sim {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Lines a correct client must skip without effect on the answer it reads.
constexpr std::string_view noise_lines[] = {
    ": sim keep-alive comment\n\n",
    "event: completion\n",
    "id: 17\n",
    "retry: 3000\n",
    "data: not json at all\n\n",
    "data: {\"object\":\"sim.noise\"}\n\n",
    "data: {\"choices\":[]}\n\n",
    "data: {\"choices\":\"not a list\"}\n\n",
    "data: {\"choices\":[{\"index\":0,\"text\":\"\"}]}\n\n",
    "data: {\"choices\":[{\"index\":0,\"text\":null,\"delta\":{\"content\":\"ghost\"}}]}\n\n",
    "data: {\"choices\":[{\"index\":0,\"finish_reason\":\"\"}]}\n\n",
    "DATA: [DONE]\n\n",
    "data:[DON\n\n",
    "garbage line without a field name\n",
    "data: {\"choices\":[{\"index\":0,\"text\":\"trunc\n\n",
    "data: \xff\xfe\xc3\x28 [DONE]\n\n",
    "\r\n",
};

constexpr std::size_t max_pieces = 16;

}  // namespace

// The + 1 gives seed 0 a nonzero state; xorshift can never leave zero. The socket and options are
// held by reference and must outlive the writer.
StreamWriter::StreamWriter(asio::ip::tcp::socket& socket, const SimOptions& opts,
                           std::uint64_t seed)
    : socket_(socket), opts_(opts), rng_(seed * 0x9E3779B97F4A7C15ull + 1) {}

std::uint64_t StreamWriter::next_random() {
  // xorshift64*: cheap and good enough to pick cut points.
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  // Only the returned value is multiplied; the state keeps the plain xorshift result.
  return rng_ * 0x2545F4914F6CDD1Dull;
}

std::string_view StreamWriter::next_noise() {
  // The index runs on across calls, so successive events meet different lines and the order
  // repeats after the whole table.
  return noise_lines[noise_index_++ % std::size(noise_lines)];
}

asio::awaitable<error_code> StreamWriter::write(std::span<const std::string_view> events,
                                                bool last) {
  if (!opts_.write_per_event) co_return co_await write_chunk(events, last);
  for (std::string_view e : events) {
    if (e.empty()) continue;
    // The one-element span points at the loop variable, which lives in the coroutine frame until
    // this write finishes. The first error stops the remaining events and the terminating chunk.
    if (const error_code ec = co_await write_chunk(std::span(&e, 1), false)) co_return ec;
  }
  // An engine's server ends the body with a write of its own.
  if (last) co_return co_await write_chunk({}, true);
  co_return error_code{};
}

asio::awaitable<error_code> StreamWriter::write_chunk(std::span<const std::string_view> events,
                                                      bool last) {
  std::array<std::string_view, 2 * max_pieces + 1> pieces{};
  std::size_t count = 0;
  std::size_t payload = 0;
  auto add = [&](std::string_view p) {
    if (p.empty() || count == pieces.size()) return;
    pieces[count++] = p;
    payload += p.size();
  };
  for (std::string_view e : events) {
    if (e.empty()) continue;
    // Noise goes in ahead of its event and counts towards the same chunk's size.
    if (opts_.malformed_events) add(next_noise());
    add(e);
  }

  std::array<char, 24> head{};
  std::size_t head_len = 0;
  // A chunk of size zero would end the HTTP body, so without payload no size line is written. A
  // payload of 26 bytes gives "1a\r\n", since chunk sizes are hexadecimal.
  if (payload > 0) {
    head_len =
        static_cast<std::size_t>(std::snprintf(head.data(), head.size(), "%zx\r\n", payload));
  }
  constexpr std::string_view crlf = "\r\n";
  constexpr std::string_view end = "0\r\n\r\n";

  if (opts_.split_events) {
    // The whole frame is joined first so that cuts can fall anywhere in it. It is a member because
    // write_split only views the bytes, which must stay unchanged until it returns.
    scratch_.assign(head.data(), head_len);
    for (std::size_t i = 0; i < count; ++i) scratch_ += pieces[i];
    if (payload > 0) scratch_ += crlf;
    if (last) scratch_ += end;
    co_return co_await write_split(scratch_);
  }

  // Room for all 33 pieces plus the size line, the closing CRLF and the terminating chunk: 36
  // buffers.
  std::array<asio::const_buffer, 2 * max_pieces + 4> bufs{};
  std::size_t n = 0;
  if (payload > 0) {
    bufs[n++] = asio::buffer(head.data(), head_len);
    for (std::size_t i = 0; i < count; ++i) bufs[n++] = asio::buffer(pieces[i]);
    bufs[n++] = asio::buffer(crlf);
  }
  if (last) bufs[n++] = asio::buffer(end);
  // Nothing but empty events and no end to send: succeed without touching the socket.
  if (n == 0) co_return error_code{};
  auto [ec, written] = co_await asio::async_write(socket_, std::span(bufs.data(), n),
                                                  asio::as_tuple(asio::use_awaitable));
  (void)written;
  co_return ec;
}

asio::awaitable<error_code> StreamWriter::write_split(std::string_view bytes) {
  asio::steady_timer gap(co_await asio::this_coro::executor);
  while (!bytes.empty()) {
    // Pieces of 1 to 24 bytes, so cuts land inside lines, inside the chunk
    // framing and between "\r" and "\n".
    const std::size_t len = std::min<std::size_t>(bytes.size(), 1 + next_random() % 24);
    auto [ec, written] = co_await asio::async_write(socket_, asio::buffer(bytes.substr(0, len)),
                                                    asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (ec) co_return ec;
    bytes.remove_prefix(len);
    // The pause falls between pieces, not after the final one.
    if (!bytes.empty() && opts_.split_gap_us > 0) {
      gap.expires_after(std::chrono::microseconds(opts_.split_gap_us));
      co_await gap.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
  co_return error_code{};
}

asio::awaitable<void> wait_for_peer_close(asio::ip::tcp::socket& socket) {
  std::array<char, 512> sink{};
  for (;;) {
    auto [ec, n] =
        co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    (void)n;
    // The peer's orderly close also arrives as an error (end of file), so this is the one way out.
    if (ec) co_return;
  }
}

}  // namespace engine_sim
