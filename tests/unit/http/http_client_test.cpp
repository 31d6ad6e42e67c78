/*
 * Exercises URL parsing and the client's path from a URL to a response: connecting, TLS checks,
 * reuse of connections, body limits and time-outs. The fixture runs each get to its end on its own
 * io_context, so its tests read as plain sequential calls. TestCertificate and TlsServer use
 * OpenSSL directly, so that the server name a client sends can be recorded and read back. The
 * idle-pool test drives its io_context by hand instead, because nothing may run between its two
 * fills.
 */
#include "http/client.hpp"
#include "http/get.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "http/target.hpp"
#include "http/tls_context.hpp"
#include "support/io_runner.hpp"
#include "support/scripted_server.hpp"

namespace http {
namespace {

using namespace std::chrono_literals;
using test_server::Reply;
using test_server::ScriptedServer;

TEST(ParseTarget, SplitsOriginHostHeaderAndPath) {
  struct Case {
    std::string url;
    bool tls;
    std::string host, port, host_header, path, key;
    bool numeric;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8000/v1/completions", false, "127.0.0.1", "8000", "127.0.0.1:8000",
       "/v1/completions", "http://127.0.0.1:8000", true},
      {"https://engine.example/v1/models", true, "engine.example", "443", "engine.example",
       "/v1/models", "https://engine.example:443", false},
      {"http://[::1]:9/metrics?x=1", false, "::1", "9", "[::1]:9", "/metrics?x=1", "http://[::1]:9",
       true},
      {"http://localhost", false, "localhost", "80", "localhost", "/", "http://localhost:80",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = parse_target(c.url);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->origin.tls, c.tls);
    EXPECT_EQ(t->origin.host, c.host);
    EXPECT_EQ(t->origin.port, c.port);
    EXPECT_EQ(t->origin.numeric_host, c.numeric);
    EXPECT_EQ(t->origin.key, c.key);
    EXPECT_EQ(t->host_header, c.host_header);
    EXPECT_EQ(t->path, c.path);
  }
  // In turn: empty, no scheme, a scheme that is not HTTP, no host, port zero, an empty port and
  // plain text.
  for (const char* bad : {"", "127.0.0.1:8000/v1", "ftp://host/x", "http:///path", "http://host:0/",
                          "http://host:/x", "not a url"}) {
    EXPECT_FALSE(parse_target(bad).has_value()) << bad;
  }
}

class HttpGetTest : public ::testing::Test {
 protected:
  std::expected<Response, boost::system::error_code> get(
      HttpClient& c, const std::string& url, std::chrono::milliseconds timeout = 2000ms,
      std::size_t limit = default_get_body_limit) {
    // Blocks until the coroutine has finished, so a test can use the result on the next line.
    return test_io::run(ioc, http::get(c, url, timeout, limit));
  }

  // Declared before client, which works on its executor, so that it is destroyed after the
  // fixture's hold on the client.
  boost::asio::io_context ioc;
  std::shared_ptr<HttpClient> client = HttpClient::create(ioc.get_executor()).value();
};

TEST_F(HttpGetTest, ReturnsStatusAndBodyOfAnyCompleteAnswer) {
  ScriptedServer server([](const std::string& request) {
    bool models = request.starts_with("GET /v1/models HTTP/1.1\r\n");
    std::string body = models ? R"({"data":[{"max_model_len":4096}]})" : "no such page";
    return Reply{
        .pieces = {{std::string("HTTP/1.1 ") + (models ? "200 OK" : "404 Not Found") +
                    "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body}},
        .close_after = false};
  });
  auto ok = get(*client, server.url("/v1/models"));
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"data":[{"max_model_len":4096}]})");
  auto missing = get(*client, server.url("/metrics"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "no such page");
  // Both requests went over one connection: a 404 whose body was read in full leaves it fit for
  // reuse.
  EXPECT_EQ(server.accepted(), 1);

  // Some servers write the status line on its own before the fields.
  ScriptedServer split([](const std::string&) {
    return Reply{.pieces = {{"HTTP/1.1 200 OK\r\n"},
                            {"content-length: 2\r\n\r\nok", std::chrono::milliseconds(20)}}};
  });
  auto whole = get(*client, split.url("/metrics"));
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(whole->body, "ok");

  // Without a length or chunks, the body ends where the server closes.
  ScriptedServer closing([](const std::string&) {
    return Reply{.pieces = {{"HTTP/1.1 200 OK\r\nconnection: close\r\n\r\nup 1\n"}}};
  });
  auto until_close = get(*client, closing.url("/metrics"));
  ASSERT_TRUE(until_close.has_value()) << until_close.error().message();
  EXPECT_EQ(until_close->body, "up 1\n");
}

TEST_F(HttpGetTest, FailsOnOversizedBodySilenceAndBadUrls) {
  ScriptedServer big([](const std::string&) {
    return Reply{
        .pieces = {{"HTTP/1.1 200 OK\r\ncontent-length: 5000\r\n\r\n" + std::string(5000, 'm')}}};
  });
  // The limit is inclusive: 5000 bytes fail against 4096 and pass against 5000.
  EXPECT_FALSE(get(*client, big.url("/metrics"), 2000ms, 4096).has_value());
  EXPECT_TRUE(get(*client, big.url("/metrics"), 2000ms, 5000).has_value());

  ScriptedServer silent([](const std::string&) {
    return Reply{.pieces = {}, .close_after = true, .never_answer = true};
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(get(*client, silent.url("/metrics"), 300ms).has_value());
  // The bound lies between the 300 ms asked for and the 2000 ms default, so a get that ignored its
  // argument would miss it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);

  EXPECT_FALSE(get(*client, "localhost/metrics").has_value());
}

// A throw-away self-signed server certificate for "localhost".
struct TestCertificate {
  TestCertificate() {
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The offsets are seconds from now: valid from one hour ago to one hour ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equals subject, so a client that adds this certificate as an authority can verify it
    // without any other.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost");
    X509_add_ext(cert, san, -1);
    // X509_add_ext stored a copy, so this one still has to be freed here.
    X509_EXTENSION_free(san);
    // Signed last, since the signature covers the fields and extensions set above.
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data;
    long n = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    pem.assign(data, static_cast<std::size_t>(n));
    BIO_free(bio);
  }
  ~TestCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  // Both handles are owned here and freed in the destructor; the context of a TlsServer takes its
  // own references.
  EVP_PKEY* key;
  X509* cert;
  std::string pem;
};

// Answers every TLS connection with one small response, then closes.
class TlsServer {
 public:
  explicit TlsServer(const TestCertificate& certificate) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_tlsext_servername_callback(ctx_, &TlsServer::on_server_name);
    SSL_CTX_set_tlsext_servername_arg(ctx_, this);
    SSL_CTX_use_certificate(ctx_, certificate.cert);
    SSL_CTX_use_PrivateKey(ctx_, certificate.key);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one, which getsockname reads back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because serve uses the members set above. The socket is already listening, so
    // clients may connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    // The thread uses the socket and the context, so both are released only after it has ended.
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }
  std::string last_sni() const {
    std::lock_guard lock(mutex_);
    return sni_;
  }

 private:
  // Runs on the server thread during the handshake, even when the client sent no name; that case
  // is stored as an empty string. Returning OK lets the handshake go on whatever the name is.
  static int on_server_name(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<TlsServer*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::lock_guard lock(self->mutex_);
    self->sni_ = name ? name : "";
    return SSL_TLSEXT_ERR_OK;
  }

  void serve() {
    pollfd p{listen_fd_, POLLIN, 0};
    while (!stop_) {
      // The 20 ms wait lets an idle loop see stop_ soon; a time-out and an error both lead back to
      // that check.
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // A client that goes quiet would otherwise hold the only thread, and with it the join in the
      // destructor; now a receive gives up after two seconds.
      timeval tv{2, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      {
        std::lock_guard lock(mutex_);
        // Cleared for each connection, so that last_sni does not return a name from an earlier
        // one.
        sni_.clear();
      }
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // A client that refuses the certificate breaks off the handshake and gets no response.
      if (SSL_accept(ssl) == 1) {
        char buf[4096];
        std::string request;
        // The request head may arrive over several reads; it ends at the blank line.
        while (request.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<std::size_t>(n));
        }
        std::string reply =
            "HTTP/1.1 200 OK\r\ncontent-length: 6\r\nconnection: close\r\n\r\nsecure";
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
    }
  }

  SSL_CTX* ctx_;
  int listen_fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards sni_, which the server thread writes and the test reads.
  mutable std::mutex mutex_;
  std::string sni_;
};

TEST_F(HttpGetTest, VerifiesTheServerCertificateAndItsName) {
  TestCertificate certificate;
  TlsServer server(certificate);
  const std::string port = std::to_string(server.port());

  // The system trust store does not know the throw-away certificate.
  EXPECT_FALSE(get(*client, "https://localhost:" + port + "/v1/models").has_value());

  boost::asio::ssl::context trusting = make_client_tls_context().value();
  trusting.add_certificate_authority(boost::asio::buffer(certificate.pem));
  HttpClient trusting_client(ioc.get_executor(), std::move(trusting));
  auto ok = get(trusting_client, "https://localhost:" + port + "/v1/models");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "secure");
  EXPECT_EQ(server.last_sni(), "localhost");

  // Trusted certificate, wrong name: the address is not among its names.
  EXPECT_FALSE(get(trusting_client, "https://127.0.0.1:" + port + "/v1/models").has_value());
  // No server name is sent for an IP address, so the callback stored an empty one.
  EXPECT_EQ(server.last_sni(), "");
}

// Kept connections must still be there when a point starts: a TLS 1.3
// server's session tickets wait unread on each of them, and a server with a
// keep-alive time-out closes them while they idle.
TEST(FillIdle, KeepsEveryConnectionTheServerStillHoldsAndReplacesTheOthers) {
  // Outlives the servers in the loop, whose options hold a pointer to it.
  test_tls::TestAuthority authority;
  struct Case {
    const char* name;
    test_server::Options options;
    int accepted;  // after filling, idling past any time-out, filling again
  };
  // Each fill wants three connections. A count of 3 means that the second fill kept them all; 6
  // means that the 200 ms time-out ended all three during the 400 ms pause and three new ones were
  // made.
  const std::vector<Case> cases = {
      {"TLS 1.3 session tickets", {.tls = &authority}, 3},
      {"TLS 1.2", {.tls = &authority, .tls_max_version = TLS1_2_VERSION}, 3},
      {"plain, 200 ms keep-alive", {.idle_timeout = 200ms}, 6},
      {"TLS 1.3, 200 ms keep-alive", {.tls = &authority, .idle_timeout = 200ms}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([](const std::string&) { return Reply{}; }, c.options);
    boost::asio::io_context ioc;
    HttpClient client(ioc.get_executor(), test_server::trusting(authority));
    const Origin origin = parse_target(server.url())->origin;
    auto fill = [&] {
      boost::asio::co_spawn(ioc, client.fill_idle(0, origin, 3), boost::asio::detached);
      // run leaves the context stopped once it is out of work, and without a restart the second
      // run would return at once.
      ioc.restart();
      ioc.run();
    };
    fill();
    // The io_context does not run meanwhile, so whatever the server sends or closes goes unhandled
    // until the second fill.
    std::this_thread::sleep_for(400ms);
    fill();
    // A plain connection is made before the server gets round to accepting it.
    for (int i = 0; i < 100 && server.accepted() < c.accepted; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.accepted(), c.accepted);
    EXPECT_EQ(client.idle_count(origin), 3u);
    // The three must also be handed out, not merely counted.
    for (int i = 0; i < 3; ++i) EXPECT_NE(client.take_idle(0, origin), nullptr) << i;
  }
}

TEST(HttpClientCreate, BuildsOnAnyExecutorAndCryptoInitRepeats) {
  // A second call must leave the library usable for the client made below.
  init_crypto_provider();
  init_crypto_provider();
  boost::asio::io_context ioc;
  auto client = HttpClient::create(ioc.get_executor());
  ASSERT_TRUE(client.has_value());
  // Creating a client opens nothing ahead of use, so its pool starts empty.
  EXPECT_EQ((*client)->idle_count(parse_target("http://127.0.0.1:1/")->origin), 0u);
}

}  // namespace
}  // namespace http
