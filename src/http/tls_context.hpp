#pragma once
// TLS set-up shared by every https connection of the run.
#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <string>

namespace http {

// Initialises OpenSSL as the process-wide provider of TLS and crypto
// primitives. Safe to call any number of times, from any thread.
void init_crypto_provider();

// A client context that verifies the peer against the system trust store.
// The error is the library's text, for "HTTP client init: ...".
std::expected<boost::asio::ssl::context, std::string> make_client_tls_context();

}  // namespace http
