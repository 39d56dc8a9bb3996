// The development-only endpoints under /_dev/, which steer the server through the same
// methods that tests call on DevServer.
#pragma once

#include "devserver.h"
#include "wire.h"

namespace movarin::devserver {

// Called without the server's lock; the DevServer methods take it.
Reply handle_control_request(DevServer& server, const Incoming& request);

}  // namespace movarin::devserver
