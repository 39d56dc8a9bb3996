// The command sync pass.
#include "runtime/command_sync.h"

#include "client/commands.h"
#include "core/logging.h"
#include "runtime/command_execution.h"

namespace movarin {

Result<bool> sync_commands(ApiClient& client, StoredAgentConfig& config, std::stop_token report) {
  auto list = fetch_pending_commands(client, kCommandBatchSize);
  if (!list) return forward_error(list);
  for (const DeviceCommandEnvelope& command : list->commands) {
    // A failed acknowledgement or completion ends the pass; the rest of the batch is left
    // for a later pass.
    auto acknowledged = acknowledge_command(client, command.id, std::string(kAcknowledgementNote));
    if (!acknowledged) return forward_error(acknowledged);

    auto outcome = execute_command(client, config, command);
    // The record is now another enrolment's, whose token the client would send to this one's
    // server: not even this command's completion goes out.
    if (!outcome && outcome.error().kind() == ErrorKind::Superseded) return forward_error(outcome);
    const std::stop_token work = client.stop_token();
    client.set_stop_token(report);
    Result<CommandMutationResponse> completed = [&] {
      if (outcome)
        return complete_command(client, command.id, true, std::move(outcome->result), std::nullopt);
      log::error(log::kRuntime, "command {} failed: {}", command.id, outcome.error().chain_text());
      // Whatever the work's own failure says, the server is told why it really ended.
      return complete_command(client, command.id, false, std::nullopt,
                              work.stop_requested() ? std::string(kCommandStoppedMessage)
                                                    : outcome.error().outer_message());
    }();
    client.set_stop_token(work);
    if (!completed) return forward_error(completed);
    if (outcome && outcome->restart_requested) return true;
  }
  return false;
}

}  // namespace movarin
