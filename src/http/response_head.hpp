#pragma once
// Reads the head of an HTTP/1.1 response from bytes already in memory, with
// Beast's header grammar and limits, keeping nothing but what the client
// uses: the status and how the body is framed. Allocation-free.
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/body_decoder.hpp"

namespace http {

struct ResponseHead {
  unsigned status = 0;
  BodyFraming framing = BodyFraming::none;
  std::uint64_t content_length = 0;  // for BodyFraming::length
  bool keep_alive = false;
};

class ResponseHeadParser : private boost::beast::http::basic_parser<false> {
 public:
  static constexpr std::size_t header_limit = 64 * 1024;

  ResponseHeadParser();

  // Parses from `bytes`, which must hold everything received since the head
  // began. Returns the bytes the head took once it is complete, 0 while more
  // is needed; on malformed or oversized input sets `ec`.
  std::size_t parse(std::string_view bytes, boost::system::error_code& ec);

  // Valid once parse() returned non-zero.
  ResponseHead head() const;

 private:
  using string_view = boost::beast::string_view;
  void on_request_impl(boost::beast::http::verb, string_view, string_view, int,
                       boost::system::error_code&) override {}
  void on_response_impl(int code, string_view, int, boost::system::error_code&) override {
    status_ = static_cast<unsigned>(code);
  }
  void on_field_impl(boost::beast::http::field name, string_view, string_view value,
                     boost::system::error_code&) override;
  void on_header_impl(boost::system::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::system::error_code&) override {}
  std::size_t on_body_impl(string_view, boost::system::error_code&) override { return 0; }
  void on_chunk_header_impl(std::uint64_t, string_view, boost::system::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view, boost::system::error_code&) override {
    return 0;
  }
  void on_finish_impl(boost::system::error_code&) override {}

  unsigned status_ = 0;
  bool last_request_ = false;  // Keep-Alive: max=0, no further request is taken
  std::size_t taken_ = 0;      // bytes of `bytes` the parser has consumed
};

// Whether a Keep-Alive field's value ("timeout=5, max=0") says the server
// takes no further request on the connection.
bool keep_alive_allows_none(std::string_view value);

// 1xx heads other than 101 announce the real answer; they are skipped.
inline bool is_interim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

}  // namespace http
