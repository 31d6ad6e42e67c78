#include "http/response_head.hpp"

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>

namespace http {

namespace {

// "HTTP/1.1 200\r": a status line without the space before an empty reason,
// which the grammar asks for and some servers leave out.
bool lacks_reason_space(std::string_view line) {
  auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  return line.size() > 12 && line.starts_with("HTTP/1.") && digit(7) && line[8] == ' ' &&
         digit(9) && digit(10) && digit(11) && line[12] == '\r';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool keep_alive_allows_none(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view part = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    while (!part.empty() && is_blank(part.front())) part.remove_prefix(1);
    while (!part.empty() && is_blank(part.back())) part.remove_suffix(1);
    if (part.size() < 4 || !boost::beast::iequals(part.substr(0, 4), "max=")) continue;
    part.remove_prefix(4);
    return !part.empty() && part.find_first_not_of('0') == std::string_view::npos;
  }
  return false;
}

ResponseHeadParser::ResponseHeadParser() {
  // The limit is kept here, on the bytes offered; Beast gets one byte more
  // for the space a bare status line is given.
  basic_parser::header_limit(static_cast<std::uint32_t>(header_limit + 1));
  // The body is read by the client's own decoder; no size is refused here.
  body_limit(boost::none);
}

std::size_t ResponseHeadParser::parse(std::string_view bytes, boost::system::error_code& ec) {
  if (bytes.size() > header_limit) bytes = bytes.substr(0, header_limit);
  // Beast may take the status line while it still waits for the fields; what
  // it took is not offered again.
  const std::string_view rest = bytes.substr(taken_);
  if (taken_ == 0 && lacks_reason_space(rest)) {
    // Beast refuses a status line without the space, so it gets one between
    // the code and the line end. Beast joins the pieces in a buffer of its
    // own: such heads may cost an allocation, the usual ones never.
    const std::array<boost::asio::const_buffer, 3> pieces{
        boost::asio::const_buffer(rest.data(), 12), boost::asio::const_buffer(" ", 1),
        boost::asio::const_buffer(rest.data() + 12, rest.size() - 12)};
    const std::size_t used = put(pieces, ec);
    taken_ += used > 12 ? used - 1 : 0;
  } else {
    taken_ += put(boost::asio::const_buffer(rest.data(), rest.size()), ec);
  }
  if (ec == boost::beast::http::error::need_more) {
    // The parser waits for the end of the head; at the limit it never comes.
    ec = bytes.size() >= header_limit ? boost::beast::http::error::header_limit
                                      : boost::system::error_code{};
    return 0;
  }
  if (ec) return 0;
  return is_header_done() ? taken_ : 0;
}

void ResponseHeadParser::on_field_impl(boost::beast::http::field name, string_view,
                                       string_view value, boost::system::error_code&) {
  // A server that counts the requests of a connection says when the count is
  // spent; the connection is not offered another one that it would close on.
  if (name == boost::beast::http::field::keep_alive && keep_alive_allows_none(value))
    last_request_ = true;
}

ResponseHead ResponseHeadParser::head() const {
  ResponseHead h;
  h.status = status_;
  h.keep_alive = keep_alive() && !last_request_;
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

}  // namespace http
