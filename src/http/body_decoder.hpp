#pragma once
// Takes the body of an HTTP/1.1 response out of its framing (chunked transfer
// coding, a Content-Length, or the end of the connection) in place, over the
// bytes as they arrive. Nothing is buffered: chunk-size lines, extensions and
// trailers are stepped through byte by byte under fixed bounds, so a server
// whose framing never ends costs no memory and ends the response with an error.
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace http {

enum class BodyError {
  bad_chunk_size = 1,   // not a hexadecimal size, or one too large
  chunk_line_too_long,  // size line with extensions beyond max_chunk_line
  bad_chunk_end,        // chunk data not followed by CRLF
  trailer_too_long,     // trailer fields beyond max_trailer
};
// How a response frames its body.
enum class BodyFraming { none, chunked, length, until_close };

const boost::system::error_category& body_error_category();
boost::system::error_code make_error_code(BodyError e);

class BodyDecoder {
 public:
  // Size digits and extensions of one chunk line.
  static constexpr std::size_t max_chunk_line = 4096;
  // All trailer fields together.
  static constexpr std::size_t max_trailer = 64 * 1024;

  // Sets the decoder up for a body framed as `framing` (`length` bytes for
  // BodyFraming::length).
  void start(BodyFraming framing, std::uint64_t length = 0);
  void start_chunked() { *this = BodyDecoder{}; }
  void start_length(std::uint64_t length) {
    *this = BodyDecoder{};
    state_ = length == 0 ? State::done : State::length;
    remaining_ = length;
  }
  void start_until_close() {
    *this = BodyDecoder{};
    state_ = State::until_close;
  }

  bool done() const { return state_ == State::done; }
  // A body delimited by the connection's end is complete when the peer closes.
  bool ends_at_close() const { return state_ == State::until_close; }

  // Consumes bytes of `in` until it is used up or the body is done, handing
  // every piece of body data to on_data(std::string_view). Returns the bytes
  // consumed; on a framing error sets `ec` and stops.
  template <class OnData>
  std::size_t decode(std::string_view in, OnData&& on_data, boost::system::error_code& ec);

 private:
  enum class State : std::uint8_t {
    size,         // hexadecimal digits of a chunk size
    extension,    // after the digits, until CR
    size_lf,      // LF of the size line
    data,         // chunk data
    data_cr,      // CR after chunk data
    data_lf,      // LF after chunk data
    trailer_bol,  // start of a trailer line (CR here ends the body)
    trailer,      // inside a trailer line, until CR
    trailer_lf,   // LF of a trailer line
    last_lf,      // LF of the empty line that ends the trailer
    length,
    until_close,
    done,
  };

  // One byte of chunk framing; false on error.
  bool step_framing(char c, boost::system::error_code& ec);

  State state_ = State::size;
  std::uint64_t remaining_ = 0;  // chunk or body bytes still to come
  std::size_t line_bytes_ = 0;   // bytes of the current size line
  std::size_t trailer_bytes_ = 0;
  bool digits_ = false;
};

template <class OnData>
std::size_t BodyDecoder::decode(std::string_view in, OnData&& on_data,
                                boost::system::error_code& ec) {
  std::size_t pos = 0;
  while (pos < in.size() && state_ != State::done) {
    if (state_ == State::data || state_ == State::length || state_ == State::until_close) {
      std::size_t n = in.size() - pos;
      if (state_ != State::until_close && remaining_ < n) n = static_cast<std::size_t>(remaining_);
      on_data(in.substr(pos, n));
      pos += n;
      if (state_ == State::until_close) continue;
      remaining_ -= n;
      if (remaining_ == 0) state_ = state_ == State::data ? State::data_cr : State::done;
      continue;
    }
    if (!step_framing(in[pos], ec)) return pos;
    ++pos;
  }
  return pos;
}

}  // namespace http

template <>
struct boost::system::is_error_code_enum<http::BodyError> : std::true_type {};
