// The logging settings that the process's environment asks for (NO_COLOR, MOVARIN_LOG).
#pragma once

#include "core/logging.h"

namespace movarin {

log::LogSettings log_settings_from_environment();

}  // namespace movarin
