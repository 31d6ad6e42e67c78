/*
 * Steps through response heads until a final one arrives, then starts the body decoder with that
 * head's framing.
 */
#include "http/response_reader.hpp"

#include <boost/beast/http/error.hpp>

namespace http {

std::size_t ResponseReader::read_head(std::string_view bytes, boost::system::error_code& ec) {
  const std::size_t used = parser_->parse(bytes, ec);
  if (ec || used == 0) return 0;
  const ResponseHead head = parser_->head();
  if (is_interim(head.status)) {
    if (++interim_heads_ > max_interim_heads) {
      ec = boost::beast::http::error::bad_status;
      return 0;
    }
    // A Beast parser serves one message, so the next head needs a fresh one.
    parser_.emplace();
    return used;
  }
  head_ = head;
  decoder_.start(head.framing, head.content_length);
  return used;
}

bool ResponseReader::end_at_close() {
  if (!head_ || !decoder_.ends_at_close()) return false;
  // Restarting as a zero-length body is what makes done() true.
  decoder_.start_length(0);
  return true;
}

}  // namespace http
