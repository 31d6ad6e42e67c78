#pragma once
// One keep-alive connection to an origin, plain or TLS, with the buffers that
// live across its requests.
#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <string>
#include <utility>
#include <variant>

#include "generator/http_target.hpp"

namespace generator {

class Connection {
 public:
  using PlainStream = boost::asio::ip::tcp::socket;
  using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  static constexpr std::size_t chunk_size = 4096;

  // `tls` is used for an https origin and must outlive the connection.
  Connection(const boost::asio::any_io_executor& ex, const Origin& origin,
             boost::asio::ssl::context& tls);

  // Resolves, connects, disables Nagle and, for https, verifies the peer.
  boost::asio::awaitable<boost::system::error_code> open(const Origin& origin);

  // Aborts whatever the connection is doing; it is unusable afterwards.
  void abort();

  // False when the peer has closed the idle connection or sent bytes nobody
  // asked for; a kept connection is checked before it is used again.
  bool looks_reusable();

  const std::string& key() const { return key_; }

  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit(std::forward<F>(f), stream_);
  }

  boost::beast::flat_buffer buffer;      // bytes read but not yet parsed
  std::string lines;                     // the incomplete line of an event stream
  std::array<char, chunk_size> chunk{};  // body bytes on their way to the line scanner

 private:
  boost::asio::ip::tcp::socket& socket();

  std::string key_;
  boost::asio::ip::tcp::resolver resolver_;
  std::variant<PlainStream, TlsStream> stream_;
};

}  // namespace generator
