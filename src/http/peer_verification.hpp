#pragma once
// How a TLS connection checks the engine it reached, set on the connection's
// SSL object before the handshake.
#include <openssl/ssl.h>

#include <boost/system/error_code.hpp>

#include "http/target.hpp"

namespace http {

// Sends SNI for a host name (never for an address literal), verifies the
// peer's chain and checks the host against the certificate: a name against
// its DNS subjectAltNames, an address literal against its IP ones. The
// subject's common name is never consulted, as browsers do. An error when
// OpenSSL refuses a setting (an address literal it cannot read, say).
boost::system::error_code configure_peer_verification(SSL* ssl, const Origin& origin);

}  // namespace http
