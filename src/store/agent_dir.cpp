// The agent data folder.
#include "store/agent_dir.h"

#include <fmt/format.h>

#include "core/text.h"
#include "platform/paths.h"

namespace movarin {

std::filesystem::path agent_data_dir() {
  return platform::program_data_root() / "Movarin" / "agent";
}

Result<std::filesystem::path> ensure_agent_dir() {
  std::filesystem::path dir = agent_data_dir();
  auto created = with_context(platform::create_directories(dir),
                              fmt::format("Unable to create {}", quoted_path(dir)));
  if (!created) return forward_error(created);
  return dir;
}

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  return temporary;
}

Result<platform::FileLock> lock_agent_dir(const std::filesystem::path& dir) {
  // Without the lock a save is what it would be with no lock at all; failing instead would
  // keep a user who cannot open a lock file made by another account from every save.
  auto lock = platform::FileLock::acquire(dir / "agent.lock", kAgentLockWait);
  if (!lock) return platform::FileLock();
  return std::move(*lock);
}

Result<void> write_through_temporary(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path temporary = temporary_sibling(target);
  auto written = platform::write_fresh_and_replace(temporary, target, bytes);
  if (written) return {};
  platform::FreshWriteError& failure = written.error();
  if (!failure.renaming) {
    return std::unexpected(
        std::move(failure.error)
            .with_context(fmt::format("Unable to write {}", quoted_path(failure.temporary))));
  }
  return std::unexpected(
      std::move(failure.error)
          .with_context(fmt::format("Unable to replace {} with {}", quoted_path(target),
                                    quoted_path(failure.temporary))));
}

}  // namespace movarin
