/*
 * Wraps dlopen and dlsym and turns their failures into errors that name the library. RTLD_NOW
 * resolves every symbol at load time, and RTLD_LOCAL keeps them out of the global namespace.
 */
#include "platform/posix/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace movarin::platform {

Result<SharedLibrary> SharedLibrary::open(const char* soname, std::string what) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror's text is used when there is one; otherwise the soname stands in as the reason.
    const char* reason = dlerror();
    return std::unexpected(AgentError(reason != nullptr ? reason : soname)
                               .with_context(fmt::format("Unable to load {} ({}).", what, soname)));
  }
  return SharedLibrary(handle, std::move(what));
}

Result<void*> SharedLibrary::function(const char* name) const {
  // The library's own dependencies are searched too, so GTK's handle finds GLib's functions.
  void* found = dlsym(handle_, name);
  if (found == nullptr) return fail(fmt::format("{} has no function {}.", what_, name));
  return found;
}

}  // namespace movarin::platform
