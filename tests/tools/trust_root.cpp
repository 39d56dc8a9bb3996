// trust_root add|remove PEM-FILE
// Adds the certificate to the local machine's Root store, or removes it again, so that an
// end-to-end test can show that WinHTTP refuses the development server for its certificate
// alone: trusted, the same request succeeds.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/args.h"

namespace {

int failure(const char* what) {
  std::fprintf(stderr, "trust_root: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = movarin::platform::command_line_args(argc, argv);
  if (args.size() != 3 || (args[1] != "add" && args[1] != "remove")) {
    std::fprintf(stderr, "usage: trust_root add|remove PEM-FILE\n");
    return 2;
  }
  std::ifstream file(movarin::path_from_utf8(args[2]), std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (pem.empty()) return failure("reading the certificate");
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return failure("decoding the certificate");
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr)) {
    return failure("decoding the certificate");
  }

  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) return failure("opening the Root store");
  int code = 0;
  if (args[1] == "add") {
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      code = failure("adding the certificate");
    }
  } else {
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    if (wanted == nullptr) {
      code = failure("reading the certificate");
    } else {
      // Deleting frees the context found, whether it succeeds or not.
      PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                        CERT_FIND_EXISTING, wanted, nullptr);
      if (found == nullptr || !CertDeleteCertificateFromStore(found)) {
        code = failure("removing the certificate");
      }
      CertFreeCertificateContext(wanted);
    }
  }
  // Wine writes a deletion to the registry only when the store is committed: closing it
  // leaves the certificate trusted.
  if (code == 0 && !CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr)) {
    code = failure("saving the Root store");
  }
  CertCloseStore(store, 0);
  return code;
}
