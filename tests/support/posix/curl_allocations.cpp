// libcurl's allocations, routed through the allocation probe: libcurl is C and allocates with
// malloc, which a replaced operator new does not see. Installed before main, ahead of the
// transport's own curl_global_init, which then leaves the functions in place.
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>

#include "support/allocation_probe.h"

namespace movarin::testing {
namespace {

void* probed_malloc(std::size_t size) {
  void* address = std::malloc(size);
  if (address != nullptr) note_allocation(address, size);
  return address;
}

void* probed_realloc(void* old, std::size_t size) {
  void* address = std::realloc(old, size);
  if (address != nullptr) note_allocation(address, size);
  return address;
}

void* probed_calloc(std::size_t count, std::size_t size) {
  void* address = std::calloc(count, size);
  if (address != nullptr) note_allocation(address, count * size);
  return address;
}

void probed_free(void* address) {
  std::free(address);
}

char* probed_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(probed_malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

[[maybe_unused]] const bool installed =
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, probed_malloc, probed_free, probed_realloc,
                         probed_strdup, probed_calloc) == CURLE_OK;

}  // namespace
}  // namespace movarin::testing
