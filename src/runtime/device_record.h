// What the server says of the device, applied to the stored record, and the operations that
// change the record through the server: the identity refresh, the enrolment and the token
// rotation.
#pragma once

#include <stop_token>
#include <string>

#include "client/identity.h"
#include "store/config.h"

namespace movarin {

// The device's name, platform and version as the server holds them; where it holds no
// platform or version, this agent's own ("windows", "0.1.0").
void apply_device_snapshot(StoredAgentConfig& config, DeviceSnapshot device);

// Copies the server's view of the device and its organisation into `config`.
void apply_me_response(StoredAgentConfig& config, MeResponse reply);

// Queries the identity with the stored credentials and applies it; `config` is unchanged on
// failure. Returns a copy of the changed configuration. The request ends once `stop` asks.
Result<StoredAgentConfig> refresh_identity(StoredAgentConfig& config, std::stop_token stop = {});

// Enrols the machine, refreshes its identity with the new token, saves and returns the
// configuration now on disk. Its requests end once `stop` asks.
Result<StoredAgentConfig> register_agent(const std::string& server_url,
                                         const std::string& activation_code,
                                         const std::string& name, std::stop_token stop = {});

// The token and the runtime settings of a rotation's reply. A client that reads the token from
// `config` carries the new one from its next request on.
void apply_token_rotation(StoredAgentConfig& config, RotateTokenResponse reply);

// Saves a record whose token the server has just rotated, by the rules of every save. When
// the save finds that the device was registered again meanwhile, that registration is kept,
// `config` holds it, and this fails with the kind Superseded: the rotated token belongs to an
// enrolment that is no longer the device's.
Result<void> save_rotated_token(StoredAgentConfig& config);

// save_rotated_token for a rotation that the agent loop's pass made: the server has rotated,
// so a failure of the save is logged, not returned, and the token stays in `config` for a later
// save to write. Only the Superseded failure is returned.
Result<void> keep_rotated_token(StoredAgentConfig& config);

// The console's rotation: rotates the device token through `client`, applies the reply and
// saves it with save_rotated_token.
Result<void> rotate_device_token(const ApiClient& client, StoredAgentConfig& config);

}  // namespace movarin
