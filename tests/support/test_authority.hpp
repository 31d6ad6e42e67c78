#pragma once
// A certificate authority made at test time, and the server certificate it
// signs for the loopback address and "localhost". Nothing is written to the
// source tree: a client under test trusts the authority's PEM text (or a
// file a test writes it to).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace test_tls {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

inline Key new_key() { return Key(EVP_EC_gen("P-256")); }

inline void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad certificate extension: " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, with the subjectAltName `san` ("DNS:a,
// IP:1.2.3.4") when not empty, signed by `issuer` (itself when null).
inline Cert make_cert(EVP_PKEY* key, const std::string& cn, const std::string& san, X509* issuer,
                      EVP_PKEY* issuer_key, bool ca) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (!san.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, san);
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) <= 0)
    throw std::runtime_error("signing a test certificate failed");
  return cert;
}

inline std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

class TestAuthority {
 public:
  TestAuthority()
      : ca_key_(new_key()),
        ca_(make_cert(ca_key_.get(), "Test CA", "", nullptr, nullptr, true)),
        server_key_(new_key()),
        server_(make_cert(server_key_.get(), "localhost", "DNS:localhost, IP:127.0.0.1", ca_.get(),
                          ca_key_.get(), false)) {}

  // What a client adds to its trust store.
  std::string ca_pem() const { return pem_of(ca_.get()); }
  X509* server_certificate() const { return server_.get(); }
  EVP_PKEY* server_key() const { return server_key_.get(); }

 private:
  Key ca_key_;
  Cert ca_;
  Key server_key_;
  Cert server_;
};

}  // namespace test_tls
