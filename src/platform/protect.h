// Machine-scope protection of secrets stored on disk (the device token): every account of
// this machine can unprotect, a copy of the file on another machine cannot.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace movarin::platform {

Result<std::string> protect_machine_scope(std::string_view plain);
Result<std::string> unprotect_machine_scope(std::string_view sealed);

}  // namespace movarin::platform
