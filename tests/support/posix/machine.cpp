// Test expectations on POSIX systems.
#include "support/machine.h"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>

#include "core/text.h"
#include "platform/system_error.h"

namespace movarin::testing {

std::string access_of(const std::filesystem::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  return fmt::format("{:o}", info.st_mode & 07777);
}

std::optional<std::string> own_folder_access() {
  return "700";
}

std::filesystem::path default_program_data_root() {
  return "/var/lib";
}

std::string missing_folder_error() {
  return platform::system_error(ENOENT).chain_text();
}

std::string folder_read_error() {
  return platform::system_error(EISDIR).chain_text();
}

std::shared_ptr<void> make_unreadable_file(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_symlink(path.filename(), path, error);
  return error ? nullptr : std::make_shared<int>(0);
}

std::optional<std::filesystem::path> per_user_data_folder(ScopedEnv& env,
                                                          const std::filesystem::path& wanted) {
  env.set("XDG_DATA_HOME", path_text(wanted));
  return wanted;
}

}  // namespace movarin::testing
