// The development server's HTTPS mode and its self-signed certificate.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string>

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

}  // namespace
}  // namespace movarin::devserver::testing
