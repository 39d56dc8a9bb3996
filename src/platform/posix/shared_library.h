// Libraries that only some commands need (GTK for the tray, libcurl for the network) are
// loaded when first used rather than by the dynamic loader at start-up: `--version` or a
// local command then maps none of them, and the tray's dozens of GTK dependencies stay out
// of every other process.
//
// A library's functions are listed once, with the names of its headers, in an X-macro:
//
//   #define CURL_FUNCTIONS(X) X(curl_easy_init) X(curl_easy_cleanup)
//   struct CurlApi { CURL_FUNCTIONS(MOVARIN_DECLARE_FUNCTION) };
//   const Result<CurlApi>& curl() {
//     static const auto api = load_library<CurlApi>("libcurl.so.4", "libcurl",
//         [](CurlApi& api, const SharedLibrary& library, Result<void>& resolved) {
//           CURL_FUNCTIONS(MOVARIN_RESOLVE_FUNCTION)
//         });
//     return api;
//   }
//
// and called as `api.curl_easy_init()`, with the types of the header's own declarations.
#pragma once

#include <string>

#include "core/error.h"

namespace movarin::platform {

// An open library; it stays loaded for the rest of the process.
class SharedLibrary {
 public:
  // `soname` is the file the loader looks for; `what` names the library in error texts.
  static Result<SharedLibrary> open(const char* soname, std::string what);

  // Fails with "<what> has no function <name>." when the symbol is missing.
  Result<void*> function(const char* name) const;

 private:
  SharedLibrary(void* handle, std::string what) : handle_(handle), what_(std::move(what)) {}
  void* handle_;
  std::string what_;
};

// Opens the library and fills every function of `Api`; any failure leaves a clear error.
template <class Api, class Resolve>
Result<Api> load_library(const char* soname, std::string what, Resolve&& resolve) {
  auto library = SharedLibrary::open(soname, std::move(what));
  if (!library) return forward_error(library);
  Api api{};
  Result<void> resolved;
  resolve(api, *library, resolved);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return api;
}

}  // namespace movarin::platform

// A member holding a pointer to the function of that name, typed by its declaration.
#define MOVARIN_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;

// Inside `load_library`'s resolver `(Api& api, const SharedLibrary& library, Result<void>&
// resolved)`: looks the function up, stopping at the first one that is missing.
#define MOVARIN_RESOLVE_FUNCTION(name)                        \
  if (resolved) {                                             \
    if (auto found = library.function(#name); found) {        \
      api.name = reinterpret_cast<decltype(&::name)>(*found); \
    } else {                                                  \
      resolved = std::unexpected(std::move(found.error()));   \
    }                                                         \
  }
