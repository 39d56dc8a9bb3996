// Generation of the loopback certificate with OpenSSL.
#include "certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace movarin::devserver {
namespace {

// Turns each refused OpenSSL step into std::runtime_error naming it, such as "TLS certificate:
// signing failed".
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("TLS certificate: ") + what + " failed");
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate serves as both issuer and subject, which the "hash" subject key identifier
  // needs; it is computed from the public key, so this must run after X509_set_pubkey.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "an extension");
  const int added = X509_add_ext(cert, extension, -1);
  // Freed before the check, so a failed add still releases the extension, which X509_add_ext
  // copies.
  X509_EXTENSION_free(extension);
  require(added == 1, "adding an extension");
}

}  // namespace

Certificate make_loopback_certificate() {
  Certificate out;
  // P-256 rather than RSA: generating it takes microseconds, which matters for tests that
  // start a server each.
  out.key.reset(EVP_EC_gen("P-256"));
  require(out.key != nullptr, "key generation");

  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  require(cert != nullptr, "X509_new");
  require(X509_set_version(cert, X509_VERSION_3) == 1, "setting the version");
  // Sixteen random bytes. Clearing the top bit of the first byte keeps the encoded integer
  // positive, so 0xff becomes 0x7f.
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "the serial number");
  serial[0] &= 0x7f;  // a positive number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  require(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr,
          "the serial number");
  BN_free(number);
  require(X509_gmtime_adj(X509_getm_notBefore(cert), 0) != nullptr, "the start of validity");
  // Valid from the current time until 24 * 60 * 60 = 86400 seconds later.
  require(X509_gmtime_adj(X509_getm_notAfter(cert), 24L * 60 * 60) != nullptr,
          "the end of validity");
  require(X509_set_pubkey(cert, out.key.get()) == 1, "the public key");

  X509_NAME* name = X509_get_subject_name(cert);
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                     0) == 1,
          "the subject");
  // Setting the issuer to the subject makes the certificate self-signed.
  require(X509_set_issuer_name(cert, name) == 1, "the issuer");
  // Marked as its own authority so that a client can trust exactly this certificate.
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_subject_key_identifier, "hash");
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // Signing comes last, after all fields and extensions are in place, because any later change
  // would invalidate the signature.
  require(X509_sign(cert, out.key.get(), EVP_sha256()) > 0, "signing");

  BIO* bio = BIO_new(BIO_s_mem());
  require(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "PEM encoding");
  char* data = nullptr;
  // The data pointer points into the BIO's own buffer, so it is copied into pem before BIO_free.
  const long size = BIO_get_mem_data(bio, &data);
  out.pem.assign(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

}  // namespace movarin::devserver
