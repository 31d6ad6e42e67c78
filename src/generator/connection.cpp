/*
 * Opens and checks one client connection, plain TCP or TLS, behind a common interface. The
 * constructor picks the stream type from the origin; open() then resolves if needed, connects and,
 * for TLS, shakes hands. The other methods reach the TCP socket through socket(), whichever stream
 * is held.
 */
#include "generator/connection.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

namespace generator {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Makes awaited operations hand back their error code as a value instead of throwing it.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

std::variant<Connection::PlainStream, Connection::TlsStream> make_stream(
    const asio::any_io_executor& ex, const Origin& origin, ssl::context& tls) {
  if (origin.tls)
    return std::variant<Connection::PlainStream, Connection::TlsStream>(
        std::in_place_type<Connection::TlsStream>, ex, tls);
  return std::variant<Connection::PlainStream, Connection::TlsStream>(
      std::in_place_type<Connection::PlainStream>, ex);
}

}  // namespace

Connection::Connection(const asio::any_io_executor& ex, const Origin& origin, ssl::context& tls)
    : key_(origin.key), resolver_(ex), stream_(make_stream(ex, origin, tls)) {
  buffer.reserve(chunk_size);
}

tcp::socket& Connection::socket() {
  if (auto* plain = std::get_if<PlainStream>(&stream_)) return *plain;
  // The TCP socket beneath the TLS layer, so options, connecting and closing need no second
  // version.
  return std::get<TlsStream>(stream_).next_layer();
}

asio::awaitable<error_code> Connection::open(const Origin& origin) {
  error_code ec;
  if (origin.numeric_host) {
    auto address = asio::ip::make_address(origin.host, ec);
    if (ec) co_return ec;
    // The port must be a decimal number: std::stoul throws on other text rather than setting `ec`.
    tcp::endpoint endpoint(address, static_cast<unsigned short>(std::stoul(origin.port)));
    auto [cec] = co_await socket().async_connect(endpoint, tuple_awaitable);
    if (cec) co_return cec;
  } else {
    auto [rec, endpoints] =
        co_await resolver_.async_resolve(origin.host, origin.port, tuple_awaitable);
    if (rec) co_return rec;
    // Tries the resolved endpoints in turn until one connects.
    auto [cec, endpoint] = co_await asio::async_connect(socket(), endpoints, tuple_awaitable);
    if (cec) co_return cec;
  }
  // Every event is a small write on the server side and a small read here;
  // Nagle would hold our request bytes back.
  socket().set_option(tcp::no_delay(true), ec);
  if (ec) co_return ec;

  if (auto* tls = std::get_if<TlsStream>(&stream_)) {
    // SNI carries names only, never address literals.
    if (!origin.numeric_host &&
        !SSL_set_tlsext_host_name(tls->native_handle(), origin.host.c_str()))
      co_return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
    // Must come before the handshake, which is when the certificate is checked: verify_peer
    // demands a valid chain, and the callback a certificate issued for this host.
    tls->set_verify_mode(ssl::verify_peer, ec);
    if (!ec) tls->set_verify_callback(ssl::host_name_verification(origin.host), ec);
    if (ec) co_return ec;
    auto [hec] = co_await tls->async_handshake(ssl::stream_base::client, tuple_awaitable);
    if (hec) co_return hec;
  }
  co_return error_code{};
}

// Pending resolves, connects and reads end with an error, so a suspended open() returns. TLS gets
// no closing exchange, as only the TCP socket is closed.
void Connection::abort() {
  resolver_.cancel();
  error_code ignored;
  socket().close(ignored);
}

// Leftover bytes in the buffer would be taken for the start of the next response.
bool Connection::looks_reusable() {
  if (buffer.size() != 0) return false;
  auto& s = socket();
  if (!s.is_open()) return false;
  char byte;
  // Peeks without blocking or consuming. 0 means the peer has closed, 1 that unexpected bytes
  // wait; only "would block" shows an open, quiet connection. The peer may still close right
  // afterwards, so a true result is no guarantee.
  auto n = ::recv(s.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace generator
