/*
 * Runs real TLS handshakes between an OpenSSL client and server in one process to show which
 * certificates configure_peer_verification lets the client accept. The fixture makes a CA. Its
 * connect() signs a fresh leaf with that CA, joins the two ends by a memory pipe, steps them in
 * turn and returns an Outcome. The tests vary the origin, the leaf's names or the trusted root,
 * then compare the handshake, the verify code and the SNI the server saw.
 */
#include "http/peer_verification.hpp"

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_authority.hpp"

namespace http {
namespace {

// Certificates made for the test: a CA, and leaves it signs with the names
// a case needs. The client trusts the CA only.
struct Free {
  // Two overloads let one deleter type serve both unique_ptr aliases.
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
};
using test_tls::Cert;
using test_tls::Key;
using test_tls::new_key;
using Ctx = std::unique_ptr<SSL_CTX, Free>;
using Ssl = std::unique_ptr<SSL, Free>;

// A certificate for `key` with common name `cn` and, when given, the
// subjectAltName `san` ("DNS:a, IP:1.2.3.4"), signed by the issuer (itself
// when none).
Cert make_cert(EVP_PKEY* key, const std::string& cn, const std::optional<std::string>& san,
               X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  return test_tls::make_cert(key, cn, san.value_or(""), issuer, issuer_key, ca);
}

class PeerVerificationTest : public ::testing::Test {
 protected:
  // Must stay above `ca`: members are initialised in declaration order, and the certificate is
  // signed with this key. GoogleTest builds a new fixture for each test, so no CA is shared
  // between tests.
  Key ca_key = new_key();
  Cert ca = make_cert(ca_key.get(), "Test CA", std::nullopt, nullptr, nullptr, true);

  struct Outcome {
    bool handshake = false;
    // Starts at -1 because X509_V_OK is 0; a value left unset can't pass for a good chain.
    long verify_result = -1;
    std::optional<std::string> sni;  // what the server was told
  };

  // A TLS handshake over an in-memory pipe, the client configured for `origin`.
  Outcome connect(const Origin& origin, const std::string& cn,
                  const std::optional<std::string>& san, X509* trusted = nullptr) {
    // The leaf is signed by `ca` whatever `trusted` holds; `trusted` changes only the client's
    // store. That is how a test gets a sound leaf from an authority the client doesn't know.
    Key leaf_key = new_key();
    Cert leaf = make_cert(leaf_key.get(), cn, san, ca.get(), ca_key.get(), false);

    Ctx server_ctx(SSL_CTX_new(TLS_server_method()));
    // The context takes its own reference to the certificate and key, so the local handles still
    // free theirs.
    SSL_CTX_use_certificate(server_ctx.get(), leaf.get());
    SSL_CTX_use_PrivateKey(server_ctx.get(), leaf_key.get());
    Ctx client_ctx(SSL_CTX_new(TLS_client_method()));
    X509_STORE_add_cert(SSL_CTX_get_cert_store(client_ctx.get()),
                        trusted != nullptr ? trusted : ca.get());

    Ssl server(SSL_new(server_ctx.get()));
    Ssl client(SSL_new(client_ctx.get()));
    BIO *client_bio = nullptr, *server_bio = nullptr;
    // A size of 0 asks for OpenSSL's default buffer in each direction.
    BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
    // SSL_set_bio takes over the BIO, and passing the same one for reading and writing uses up a
    // single reference. SSL_free releases it, so freeing it here as well would be a double free.
    SSL_set_bio(client.get(), client_bio, client_bio);
    SSL_set_bio(server.get(), server_bio, server_bio);
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());
    // Has to come before the first handshake step: the server name travels in the client's first
    // message, and the expected host must be set by the time the certificate arrives. A true
    // result would mean an error.
    EXPECT_FALSE(configure_peer_verification(client.get(), origin));

    Outcome out;
    bool client_done = false, server_done = false;
    // One thread plays both ends, so each runs until it needs bytes from the other. The client's
    // first turn sends its hello, the server answers with its certificate, and the client judges
    // it on its second turn. WANT_READ means "wait for the peer"; any other error ends the loop.
    // The limit of 20 rounds stops a stalled handshake from looping forever.
    for (int round = 0; round < 20 && !(client_done && server_done); ++round) {
      if (!client_done) {
        int r = SSL_do_handshake(client.get());
        if (r == 1)
          client_done = true;
        else if (SSL_get_error(client.get(), r) != SSL_ERROR_WANT_READ)
          break;
      }
      if (!server_done) {
        int r = SSL_do_handshake(server.get());
        if (r == 1)
          server_done = true;
        else if (SSL_get_error(server.get(), r) != SSL_ERROR_WANT_READ)
          break;
      }
    }
    out.handshake = client_done && server_done;
    // Readable after a failed handshake too, which lets the tests check why a certificate was
    // refused.
    out.verify_result = SSL_get_verify_result(client.get());
    // Null when the client sent no name, leaving `sni` empty. The text belongs to `server`, so it
    // is copied before that object goes.
    if (const char* name = SSL_get_servername(server.get(), TLSEXT_NAMETYPE_host_name))
      out.sni = name;
    return out;
  }
};

// The two helpers differ only in the numeric_host flag, which decides whether the host is matched
// as a DNS name or as an IP address. An IPv6 host is given without brackets.
Origin name_origin(std::string host) { return Origin{true, std::move(host), "443", false, ""}; }
Origin ip_origin(std::string host) { return Origin{true, std::move(host), "443", true, ""}; }

TEST_F(PeerVerificationTest, ChecksTheHostAgainstSubjectAltNamesOnly) {
  struct Case {
    const char* name;
    Origin origin;
    std::string cn;
    std::optional<std::string> san;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"name in the SAN", name_origin("engine.test"), "engine.test", "DNS:engine.test", true},
      {"one of several names", name_origin("engine.test"), "x", "DNS:a.test, DNS:engine.test",
       true},
      {"wildcard SAN", name_origin("gpu1.engine.test"), "x", "DNS:*.engine.test", true},
      {"SAN mismatch with a matching CN", name_origin("engine.test"), "engine.test",
       "DNS:other.test", false},
      {"CN only", name_origin("engine.test"), "engine.test", std::nullopt, false},
      {"IP literal in the SAN", ip_origin("127.0.0.1"), "x", "IP:127.0.0.1", true},
      {"IPv6 literal in the SAN", ip_origin("::1"), "x", "IP:::1", true},
      {"IP literal written as a DNS name", ip_origin("127.0.0.1"), "127.0.0.1", "DNS:127.0.0.1",
       false},
      {"other IP", ip_origin("127.0.0.1"), "x", "IP:127.0.0.2", false},
      {"IP literal in the CN only", ip_origin("127.0.0.1"), "127.0.0.1", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const Outcome out = connect(c.origin, c.cn, c.san);
    EXPECT_EQ(out.handshake, c.accepted) << c.name;
    // The expected code follows the kind of host, so a refusal for some other reason, such as a
    // broken chain, fails the row.
    const long mismatch =
        c.origin.numeric_host ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH;
    EXPECT_EQ(out.verify_result, c.accepted ? X509_V_OK : mismatch) << c.name;
  }
}

TEST_F(PeerVerificationTest, SendsSniForNamesOnly) {
  EXPECT_EQ(connect(name_origin("engine.test"), "x", "DNS:engine.test").sni, "engine.test");
  // TLS server names are DNS names only, so a client must not send an address there.
  EXPECT_EQ(connect(ip_origin("127.0.0.1"), "x", "IP:127.0.0.1").sni, std::nullopt);
}

TEST_F(PeerVerificationTest, RefusesAChainFromAnotherAuthority) {
  Key other_key = new_key();
  Cert other = make_cert(other_key.get(), "Other CA", std::nullopt, nullptr, nullptr, true);
  const Outcome out = connect(name_origin("engine.test"), "x", "DNS:engine.test", other.get());
  EXPECT_FALSE(out.handshake);
  // The server presents just the leaf, so the client has to find the issuer in its own store,
  // which holds only "Other CA". The name matches, leaving the chain as the sole reason to refuse.
  EXPECT_EQ(out.verify_result, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST(PeerVerification, AnUnreadableAddressLiteralIsAnError) {
  Ctx ctx(SSL_CTX_new(TLS_client_method()));
  Ssl ssl(SSL_new(ctx.get()));
  // 300 doesn't fit in an address byte, so the fault shows up at configuration, before any
  // handshake.
  EXPECT_TRUE(configure_peer_verification(ssl.get(), ip_origin("300.1.1.1")));
}

}  // namespace
}  // namespace http
