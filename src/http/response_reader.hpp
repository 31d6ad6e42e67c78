#pragma once
// Reads one HTTP/1.1 response out of bytes as they arrive: interim 1xx heads
// skipped, the final head, then its body taken out of its framing. No I/O and
// no allocation: the caller owns the bytes and hands over what it has, so the
// client's reads, a GET and a fuzzer all drive the same code.
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

#include "http/body_decoder.hpp"
#include "http/response_head.hpp"

namespace http {

class ResponseReader {
 public:
  // Interim heads beyond this many end the response as a broken one.
  static constexpr int max_interim_heads = 32;

  ResponseReader() { parser_.emplace(); }

  // Takes what it can from `bytes`, which must begin with the first byte not
  // taken yet. Before the final head, takes one whole head at a time and
  // nothing of an incomplete one: hand the same bytes again with more after
  // them. After it, hands every piece of body data to on_body(string_view).
  // Returns the bytes taken; on malformed input sets `ec` and stops.
  template <class OnBody>
  std::size_t read(std::string_view bytes, OnBody&& on_body, boost::system::error_code& ec);

  bool has_head() const { return head_.has_value(); }
  // Valid once has_head().
  const ResponseHead& head() const { return *head_; }
  // The body is complete.
  bool done() const { return has_head() && decoder_.done(); }

  // The peer closed the connection; true (and done() from then on) when that
  // ends a body framed by the close.
  bool end_at_close();

 private:
  // One step of the head; the bytes it took.
  std::size_t read_head(std::string_view bytes, boost::system::error_code& ec);

  std::optional<ResponseHeadParser> parser_;
  std::optional<ResponseHead> head_;
  BodyDecoder decoder_;
  int interim_heads_ = 0;
};

template <class OnBody>
std::size_t ResponseReader::read(std::string_view bytes, OnBody&& on_body,
                                 boost::system::error_code& ec) {
  if (!head_) return read_head(bytes, ec);
  return decoder_.decode(bytes, on_body, ec);
}

}  // namespace http
