// The enrolment and identity commands: register, who-am-i, rotate-token.
#pragma once

#include "core/error.h"
#include "main/cli.h"
#include "store/config.h"

namespace movarin {

Result<void> run_register(const cli::Register& options);
Result<void> run_who_am_i(StoredAgentConfig config);
Result<void> run_rotate_token(StoredAgentConfig config);

}  // namespace movarin
