/*
 * Tests the layers that turn bytes from a connection into a response: a body decoder, a head
 * parser and a reader that handles head and body together. Each call returns how many bytes it
 * used; the feeding helpers drop those and offer the rest again with whatever comes next. The same
 * wire text is run with many different cuts, because the result must not depend on where a read
 * ends. Errors come back through an error code, after which the helpers stop feeding.
 */
#include "http/body_decoder.hpp"
#include "http/response_head.hpp"
#include "http/response_reader.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {
namespace {

// Bytes handed out before an error stay in body, so a case can expect both a body and an error.
struct Decoded {
  std::string body;
  bool done = false;
  boost::system::error_code ec;
};

// Feeds `wire` in two pieces cut at `cut`, as the client does: whatever a
// call did not consume is handed over again with the next bytes.
Decoded decode_split(BodyDecoder decoder, std::string_view wire, std::size_t cut) {
  Decoded out;
  std::string pending;
  // A cut at 0 or at the full length makes one piece empty, so a call that brings no new bytes is
  // covered too.
  for (std::string_view piece : {wire.substr(0, cut), wire.substr(cut)}) {
    pending.append(piece);
    std::size_t used = decoder.decode(
        pending, [&](std::string_view d) { out.body.append(d); }, out.ec);
    // What remains is either the start of something incomplete, such as half a size line, or bytes
    // past the end of the body.
    pending.erase(0, used);
    if (out.ec) break;
  }
  out.done = decoder.done();
  return out;
}

BodyDecoder chunked() {
  BodyDecoder d;
  d.start_chunked();
  return d;
}
BodyDecoder sized(std::uint64_t n) {
  BodyDecoder d;
  d.start_length(n);
  return d;
}

struct DecodeCase {
  const char* name;
  BodyDecoder decoder;
  std::string wire;
  std::string body;
  // False both after an error and for a body still waiting for bytes.
  bool done;
  std::optional<BodyError> error;
};

TEST(BodyDecoder, GivesTheSameBodyHoweverTheBytesArrive) {
  // The line holds max_chunk_line + 2 characters before its CRLF, so it is refused for its length
  // although it is well formed.
  const std::string long_extension = "1;" + std::string(BodyDecoder::max_chunk_line, 'e') + "\r\n";
  // Never reaches its blank line, so the length alone has to stop it.
  const std::string long_trailer = "0\r\nx: " + std::string(BodyDecoder::max_trailer, 't');
  // Sizes are hexadecimal: A announces ten bytes. In 1\r\nxy the x is handed out before the
  // missing CRLF is noticed. Bytes past the end, as in abcdEXTRA, must not reach the body even
  // when they are offered to a decoder that is already done.
  const std::vector<DecodeCase> cases = {
      {"two chunks", chunked(), "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde", true, {}},
      {"upper-case size and extension",
       chunked(),
       "A;name=\"v\"\r\n0123456789\r\n0\r\n\r\n",
       "0123456789",
       true,
       {}},
      {"trailer fields", chunked(), "1\r\nx\r\n0\r\nx-a: 1\r\nx-b: 2\r\n\r\n", "x", true, {}},
      {"bytes after the end stay unread", chunked(), "1\r\nx\r\n0\r\n\r\nHTTP/1.1", "x", true, {}},
      {"unfinished", chunked(), "5\r\nab", "ab", false, {}},
      {"sized", sized(4), "abcdEXTRA", "abcd", true, {}},
      {"no size digits", chunked(), ";x\r\n", "", false, BodyError::bad_chunk_size},
      {"size too large", chunked(), "fffffffffffffffff\r\n", "", false, BodyError::bad_chunk_size},
      {"data not ended by CRLF", chunked(), "1\r\nxy", "x", false, BodyError::bad_chunk_end},
      {"endless extension", chunked(), long_extension, "", false, BodyError::chunk_line_too_long},
      {"endless size line", chunked(), std::string(BodyDecoder::max_chunk_line + 1, '0'), "", false,
       BodyError::chunk_line_too_long},
      {"endless trailer", chunked(), long_trailer, "", false, BodyError::trailer_too_long},
  };
  for (const auto& c : cases) {
    // Short texts are cut at every position, those over 64 bytes at every 997th, which keeps the
    // number of runs small.
    for (std::size_t cut = 0; cut <= c.wire.size(); cut += c.wire.size() > 64 ? 997 : 1) {
      SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
      // The decoder is passed by value, so each cut starts from the untouched one in the case.
      Decoded d = decode_split(c.decoder, c.wire, cut);
      EXPECT_EQ(d.body, c.body);
      EXPECT_EQ(d.done, c.done);
      if (c.error)
        EXPECT_EQ(d.ec, make_error_code(*c.error));
      else
        EXPECT_FALSE(d.ec) << d.ec.message();
    }
  }
}

// Without a length or chunks only the caller can see the end, so the decoder takes all it is given
// and reports ends_at_close instead of done.
TEST(BodyDecoder, ABodyUntilCloseNeverEndsByItself) {
  BodyDecoder d;
  d.start_until_close();
  boost::system::error_code ec;
  std::string body;
  EXPECT_EQ(d.decode(
                "abc", [&](std::string_view s) { body.append(s); }, ec),
            3u);
  EXPECT_EQ(body, "abc");
  EXPECT_TRUE(d.ends_at_close());
  EXPECT_FALSE(d.done());
}

struct HeadCase {
  const char* name;
  std::string wire;
  unsigned status;
  BodyFraming framing;
  // Also false where the body ends at the close, since that uses up the connection.
  bool keep_alive;
};

TEST(ResponseHeadParser, ReadsStatusAndFramingOnlyOnceTheHeadIsComplete) {
  // An interim 103 has no body, hence no framing. In Keep-Alive, max counts only with a number:
  // max=0 ends the connection, in upper or lower case, while an empty max changes nothing.
  const std::vector<HeadCase> cases = {
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 200,
       BodyFraming::chunked, true},
      {"sized", "HTTP/1.1 500 Internal\r\nContent-Length: 12\r\n\r\n", 500, BodyFraming::length,
       true},
      {"until close", "HTTP/1.1 200 OK\r\n\r\n", 200, BodyFraming::until_close, false},
      {"close asked", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n", 200,
       BodyFraming::length, false},
      {"interim", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n", 103, BodyFraming::none, true},
      // Without the space before an empty reason, as many servers send it.
      {"bare status", "HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\n\r\n", 200,
       BodyFraming::chunked, true},
      {"bare status, no fields", "HTTP/1.0 404\r\n\r\n", 404, BodyFraming::until_close, false},
      // A server counting the requests of a connection says when none is left.
      {"keep-alive with requests left",
       "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5, max=100\r\nContent-Length: 1\r\n\r\n", 200,
       BodyFraming::length, true},
      {"keep-alive with none left",
       "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5, MAX=0\r\nContent-Length: 1\r\n\r\n", 200,
       BodyFraming::length, false},
      {"keep-alive max without a number",
       "HTTP/1.1 200 OK\r\nKeep-Alive: max=\r\nContent-Length: 1\r\n\r\n", 200, BodyFraming::length,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra bytes show that parse stops after the blank line and leaves the body to the
    // caller.
    const std::string wire = c.wire + "body";
    // As the connection uses it: one parser, offered all bytes so far after
    // every read, the first read ending anywhere in the head (0 = one read).
    for (std::size_t first = 0; first < c.wire.size(); ++first) {
      SCOPED_TRACE(first);
      ResponseHeadParser p;
      boost::system::error_code ec;
      if (first > 0) {
        // An unfinished head is no error and uses nothing, so the caller keeps all its bytes.
        EXPECT_EQ(p.parse(std::string_view(wire).substr(0, first), ec), 0u);
        EXPECT_FALSE(ec) << ec.message();
      }
      // The parser is offered the first bytes a second time here and must not take them for new
      // ones.
      ASSERT_EQ(p.parse(wire, ec), c.wire.size()) << ec.message();
      ResponseHead h = p.head();
      EXPECT_EQ(h.status, c.status);
      EXPECT_EQ(h.framing, c.framing);
      EXPECT_EQ(h.keep_alive, c.keep_alive);
    }
  }
}

// 64 KiB is the most a head may take, its blank line included.
TEST(ResponseHeadParser, TakesAHeadOfExactlyItsLimitAndNotAByteMore) {
  // Both forms of status line get the same limit; accepting the bare one must not shift it by a
  // byte.
  for (const std::string status : {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 200\r\n"}) {
    for (std::size_t size :
         {ResponseHeadParser::header_limit, ResponseHeadParser::header_limit + 1}) {
      SCOPED_TRACE(status + std::to_string(size));
      // Everything but the padding. With the first status line this is 43 bytes, so a head of
      // 65536 takes 65493 letters.
      const std::string fixed = status + "x: \r\ncontent-length: 0\r\n\r\n";
      std::string head =
          status + "x: " + std::string(size - fixed.size(), 'a') + "\r\ncontent-length: 0\r\n\r\n";
      ASSERT_EQ(head.size(), size);
      ResponseHeadParser p;
      boost::system::error_code ec;
      // The four bytes after the blank line must not count towards the limit.
      const std::size_t used = p.parse(head + "next", ec);
      if (size <= ResponseHeadParser::header_limit) {
        EXPECT_EQ(used, size) << ec.message();
        EXPECT_EQ(p.head().status, 200u);
      } else {
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(ec, boost::beast::http::error::header_limit);
      }
    }
  }
}

TEST(ResponseHeadParser, RefusesAHeadBeyondItsLimitAndGarbage) {
  // The first has no blank line, so it must fail on its size instead of waiting for more. The
  // others are complete but lack an HTTP version or a three-digit status.
  for (const std::string& wire :
       {"HTTP/1.1 200 OK\r\nx: " + std::string(ResponseHeadParser::header_limit, 'a'),
        std::string("SSH-2.0-OpenSSH\r\n\r\n"), std::string("HTTP/1.1 20\r\n\r\n"),
        std::string("HTTP/1.1 2000\r\n\r\n")}) {
    ResponseHeadParser p;
    boost::system::error_code ec;
    EXPECT_EQ(p.parse(wire, ec), 0u);
    EXPECT_TRUE(ec);
  }
}

struct ReadOutcome {
  // Empty until a final head has been read; interim heads do not set it.
  std::optional<unsigned> status;
  std::string body;
  bool done = false;
  boost::system::error_code ec;
};

// Feeds `wire` to a reader `piece` bytes at a time, handing over again what
// it did not take, as a connection does; then, unless it is done, the close.
ReadOutcome read_response(std::string_view wire, std::size_t piece) {
  ReadOutcome out;
  ResponseReader reader;
  std::string pending;
  // offset moves inside the loop, and substr shortens the last piece where the wire ends.
  for (std::size_t offset = 0; offset < wire.size() && !out.ec && !reader.done();) {
    pending.append(wire.substr(offset, piece));
    offset += piece;
    std::size_t used;
    // One call may stop early with bytes still pending, for instance between two heads. It is
    // repeated while it makes progress; zero means that it needs more bytes.
    do {
      used = reader.read(
          pending, [&](std::string_view d) { out.body.append(d); }, out.ec);
      pending.erase(0, used);
    } while (used != 0 && !pending.empty() && !out.ec && !reader.done());
  }
  // The close completes only a body that is framed by it: with a content-length of 5 and two bytes
  // received, done stays false.
  if (!out.ec && !reader.done()) reader.end_at_close();
  // An error can come before any final head, so head is asked for only when there is one.
  if (reader.has_head()) out.status = reader.head().status;
  out.done = reader.done();
  return out;
}

// Each head ends with its own blank line, so n of them in a row are n separate interim responses.
std::string interim_heads(int n) {
  std::string heads;
  for (int i = 0; i < n; ++i) heads += "HTTP/1.1 103 Early Hints\r\nlink: </a>\r\n\r\n";
  return heads;
}

TEST(ResponseReader, SkipsInterimHeadsThenReadsTheBodyHoweverTheBytesArrive) {
  const std::string final_head = "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok";
  struct Case {
    const char* name;
    std::string wire;
    std::optional<unsigned> status;
    std::string body;
    bool done;
    boost::system::error_code ec;
  };
  // Exactly max_interim_heads may come before the answer. One more gives bad_status and leaves the
  // status empty, even though a good answer follows.
  const std::vector<Case> cases = {
      {"sized", final_head, 200, "ok", true, {}},
      {"continue, then the answer",
       "HTTP/1.1 100 Continue\r\n\r\n" + final_head,
       200,
       "ok",
       true,
       {}},
      {"as many interim heads as allowed",
       interim_heads(ResponseReader::max_interim_heads) + final_head,
       200,
       "ok",
       true,
       {}},
      {"one interim head too many",
       interim_heads(ResponseReader::max_interim_heads + 1) + final_head, std::nullopt, "", false,
       boost::beast::http::error::bad_status},
      {"chunked",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       200,
       "abc",
       true,
       {}},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", true, {}},
      {"ended by the close",
       "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\nup 1\n",
       200,
       "up 1\n",
       true,
       {}},
      {"cut short", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nab", 200, "ab", false, {}},
  };
  for (const auto& c : cases) {
    // Whole, byte by byte, and by sevens, so that reads also end in the middle of lines and line
    // ends.
    for (std::size_t piece : {c.wire.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const ReadOutcome out = read_response(c.wire, piece);
      EXPECT_EQ(out.ec, c.ec) << out.ec.message();
      EXPECT_EQ(out.status, c.status);
      EXPECT_EQ(out.body, c.body);
      EXPECT_EQ(out.done, c.done);
    }
  }
}

}  // namespace
}  // namespace http
