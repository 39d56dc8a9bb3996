// The machine's host name.
#pragma once

#include <string>

#include "core/error.h"

namespace movarin::platform {

// The physical DNS host name, as UTF-8, letter case kept. Errors: "Unable to read hostname."
// over the system's error; "Hostname contains invalid UTF-8." when it has no UTF-8 form.
Result<std::string> read_host_name();

}  // namespace movarin::platform
