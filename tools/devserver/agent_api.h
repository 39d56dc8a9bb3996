// The agent API under /api/v1 and the installer downloads, answered from the server's state.
#pragma once

#include "state.h"
#include "wire.h"

namespace movarin::devserver {

// Called with the server's lock held.
Reply handle_agent_request(State& state, const Incoming& request);

}  // namespace movarin::devserver
