// The agent API under /api/v1 and the installer downloads, answered from the server's state.
#pragma once

#include "state.h"
#include "wire.h"

namespace movarin::devserver {

// Called with the server's lock held. An upload that is accepted takes the request's parts
// over into its analysis, leaving them empty: a screenshot of megabytes is not copied under
// the lock.
Reply handle_agent_request(State& state, Incoming& request);

}  // namespace movarin::devserver
