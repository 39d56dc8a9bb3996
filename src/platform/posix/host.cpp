// The host name on POSIX systems.
#include "platform/host.h"

#include <limits.h>
#include <unistd.h>

#include "core/text.h"
#include "platform/system_error.h"

namespace movarin::platform {

Result<std::string> read_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return std::unexpected(last_system_error().with_context("Unable to read hostname."));
  }
  std::string text(name);
  if (!is_valid_utf8(text)) return fail("Hostname contains invalid UTF-8.");
  return text;
}

}  // namespace movarin::platform
