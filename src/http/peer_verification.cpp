/*
 * Sets on one SSL object the name sent in the handshake and the checks the peer's certificate must
 * pass, stopping at the first setting OpenSSL refuses.
 */
#include "http/peer_verification.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl/error.hpp>

namespace http {
namespace {

// Takes the oldest entry off the thread's OpenSSL error queue. An empty queue yields 0, which
// would read as success, so invalid_argument is returned instead.
boost::system::error_code last_ssl_error() {
  const unsigned long code = ::ERR_get_error();
  if (code == 0) return make_error_code(boost::system::errc::invalid_argument);
  return {static_cast<int>(code), boost::asio::error::get_ssl_category()};
}

}  // namespace

// The queue is emptied first, so that a failure here is not reported with an older error.
boost::system::error_code configure_peer_verification(SSL* ssl, const Origin& origin) {
  ::ERR_clear_error();
  if (!origin.numeric_host && SSL_set_tlsext_host_name(ssl, origin.host.c_str()) != 1)
    return last_ssl_error();
  ::SSL_set_verify(ssl, SSL_VERIFY_PEER, ::SSL_get_verify_callback(ssl));
  // Still owned by `ssl`, so it is not freed here.
  X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
  ::X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int set = origin.numeric_host ? ::X509_VERIFY_PARAM_set1_ip_asc(param, origin.host.c_str())
                                      : ::X509_VERIFY_PARAM_set1_host(param, origin.host.c_str(),
                                                                      origin.host.size());
  if (set != 1) return last_ssl_error();
  return {};
}

}  // namespace http
