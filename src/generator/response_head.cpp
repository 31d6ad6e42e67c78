#include "generator/response_head.hpp"

#include <boost/asio/buffer.hpp>

namespace generator {

ResponseHeadParser::ResponseHeadParser() {
  basic_parser::header_limit(static_cast<std::uint32_t>(header_limit));
  // The body is read by the client's own decoder; no size is refused here.
  body_limit(boost::none);
}

std::size_t ResponseHeadParser::parse(std::string_view bytes, boost::system::error_code& ec) {
  if (bytes.size() > header_limit) bytes = bytes.substr(0, header_limit + 1);
  // Beast may take the status line while it still waits for the fields; what
  // it took is not offered again.
  const std::string_view rest = bytes.substr(taken_);
  taken_ += put(boost::asio::const_buffer(rest.data(), rest.size()), ec);
  if (ec == boost::beast::http::error::need_more) {
    // The parser waits for the end of the head; past the limit it never comes.
    ec = bytes.size() > header_limit ? boost::beast::http::error::header_limit
                                     : boost::system::error_code{};
    return 0;
  }
  if (ec) return 0;
  return is_header_done() ? taken_ : 0;
}

ResponseHead ResponseHeadParser::head() const {
  ResponseHead h;
  h.status = status_;
  h.keep_alive = keep_alive();
  if (is_done()) {
    h.framing = BodyFraming::none;  // 1xx, 204, 304: no body follows the head
  } else if (chunked()) {
    h.framing = BodyFraming::chunked;
  } else if (auto n = content_length()) {
    h.framing = BodyFraming::length;
    h.content_length = *n;
  } else {
    h.framing = BodyFraming::until_close;
    h.keep_alive = false;
  }
  return h;
}

}  // namespace generator
