// The development server's HTTPS mode and its self-signed certificate.
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>
#include <sys/socket.h>

#include "client.h"
#include "devserver.h"

namespace movarin::devserver::testing {
namespace {

TEST(TlsTest, ServesHttpsThatOnlyATrustingClientAccepts) {
  DevServer server(Options{.tls = true});
  ASSERT_TRUE(server.url().starts_with("https://127.0.0.1:")) << server.url();

  httplib::Client unverified(server.url());
  unverified.enable_server_certificate_verification(false);
  const std::string token = register_device(unverified);
  reply_json(unverified.Get("/api/v1/agent/me", bearer(token)), 200);

  httplib::Client verifying(server.url());
  const httplib::Result refused = verifying.Get("/api/v1/agent/me", bearer(token));
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);

  // Trusting exactly this certificate succeeds, so the refusal is about trust alone and the
  // certificate does name 127.0.0.1, and localhost too.
  const std::string pem = server.certificate_pem();
  const std::string by_name = "https://localhost:" + std::to_string(server.port());
  for (const std::string& url : {server.url(), by_name}) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
    httplib::Client trusting(url);
    trusting.set_ca_cert_store(store);  // the client takes the store over
    reply_json(trusting.Get("/api/v1/agent/me", bearer(token)), 200);
  }
}

// The protocol a handshake with the server settles on, with the client offering only the
// versions from `lowest` to `highest`; empty when the handshake fails.
std::string negotiated(const DevServer& server, int lowest, int highest) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(context, 0);
  SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(context, lowest);
  SSL_CTX_set_max_proto_version(context, highest);
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string version;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, sock);
    if (SSL_connect(ssl) == 1) version = SSL_get_version(ssl);
    SSL_free(ssl);
  }
  ::close(sock);
  SSL_CTX_free(context);
  return version;
}

TEST(TlsTest, AnOutdatedServerOffersTls10Alone) {
  DevServer outdated(Options{.tls = true, .tls_1_0_only = true});
  EXPECT_EQ(negotiated(outdated, TLS1_VERSION, TLS1_3_VERSION), "TLSv1");
  EXPECT_EQ(negotiated(outdated, TLS1_1_VERSION, TLS1_3_VERSION), "");
  DevServer current(Options{.tls = true});
  EXPECT_EQ(negotiated(current, TLS1_VERSION, TLS1_3_VERSION), "TLSv1.3");
  EXPECT_EQ(negotiated(current, TLS1_VERSION, TLS1_VERSION), "");
}

}  // namespace
}  // namespace movarin::devserver::testing
