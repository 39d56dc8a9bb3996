// The self-signed certificate of the development server's TLS mode, made in memory.
#pragma once

#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>

namespace movarin::devserver {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct Certificate {
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::string pem;  // the certificate alone
};

// An EC P-256 key and a certificate for CN=127.0.0.1 with subjectAltName IP:127.0.0.1 and
// DNS:localhost, so that a client that trusts it accepts either name of the loopback server,
// valid from now for one day. Throws std::runtime_error when OpenSSL refuses.
Certificate make_loopback_certificate();

}  // namespace movarin::devserver
