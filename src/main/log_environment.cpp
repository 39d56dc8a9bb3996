/*
 * Reads NO_COLOR and the filter variable from the environment to build the logging settings.
 */
#include "main/log_environment.h"

#include <string>

#include "platform/env.h"

namespace movarin {

log::LogSettings log_settings_from_environment() {
  return log::LogSettings::from_variables(platform::env_var("NO_COLOR"),
                                          platform::env_var(log::kFilterVariable));
}

}  // namespace movarin
