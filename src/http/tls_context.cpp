/*
 * Initialises OpenSSL once per process and builds a client context that accepts TLS 1.2 and later,
 * turning thrown and returned errors alike into text.
 */
#include "http/tls_context.hpp"

#include <openssl/ssl.h>

#include <mutex>
#include <optional>

namespace http {

namespace ssl = boost::asio::ssl;

void init_crypto_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  });
}

std::expected<ssl::context, std::string> make_client_tls_context() {
  init_crypto_provider();
  boost::system::error_code ec;
  // The constructor may throw; the optional lets the context be built inside the try and used
  // after it.
  std::optional<ssl::context> made;
  try {
    made.emplace(ssl::context::tls_client);
  } catch (const boost::system::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  ssl::context& ctx = *made;
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                  ec);
  // Each step runs only if the last succeeded, since a later call would overwrite `ec`.
  if (!ec) ctx.set_default_verify_paths(ec);
  if (!ec) ctx.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return std::unexpected(ec.message());
  return std::move(ctx);
}

}  // namespace http
