// Files written piece by piece in a folder of our own, on Windows: created with CREATE_NEW,
// never through a reparse point, held without sharing while written, and moved into place or
// removed through that handle, so that neither ever concerns another file that came to stand
// at its name.
#include <windows.h>

#include <algorithm>

#include "core/text.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/win32/entries.h"

namespace movarin::platform {
namespace {

struct WrittenIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const WrittenIdentity&) const = default;
};

bool identity_of_written(HANDLE file, WrittenIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

std::unexpected<AgentError> failed_write() {
  return std::unexpected(last_system_error());
}

}  // namespace

NewFile::NewFile(NewFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      folder_(other.folder_),
      path_(std::move(other.path_)) {}

NewFile::~NewFile() {
  if (handle_ == -1) return;
  delete_by_handle(reinterpret_cast<HANDLE>(handle_));
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<void> NewFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr)) {
      return failed_write();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Result<NewFile> OwnFolder::start_file(std::string_view name) const {
  const std::filesystem::path path = path_ / path_from_utf8(name);
  auto made = create_fresh(
      path, clear_entry(path),
      [](const std::filesystem::path& at, bool cleared, bool& taken) -> Result<std::intptr_t> {
        // CREATE_NEW fails on anything at the name, a link included; the file takes the
        // folder's inherited access list.
        HANDLE file =
            CreateFileW(at.c_str(), GENERIC_WRITE | DELETE | SYNCHRONIZE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(file);
        const DWORD error = GetLastError();
        taken = name_taken(error, cleared);
        return std::unexpected(system_error(error));
      });
  if (!made) return std::unexpected(std::move(made.error()));
  return NewFile(made->handle, handle_, std::move(made->path));
}

Result<HeldFile> OwnFolder::finish_file(NewFile file, std::string_view name) const {
  const HANDLE writer = reinterpret_cast<HANDLE>(file.handle_);
  WrittenIdentity written;
  if (!FlushFileBuffers(writer) || !identity_of_written(writer, written)) return failed_write();
  const std::filesystem::path target = path_ / path_from_utf8(name);
  // Renamed through the writer's handle, which names this file whatever stands at its path;
  // a file dropped after a failure removes itself the same way.
  if (const DWORD error = move_open_file(writer, target); error != ERROR_SUCCESS) {
    return std::unexpected(system_error(error));
  }
  // Closed before it is held: a writer's handle would keep the system from starting it.
  file.handle_ = -1;
  CloseHandle(writer);
  // Read access shared with readers only: no writer and no rename or delete while it is held.
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) return failed_write();
  HeldFile result(reinterpret_cast<std::intptr_t>(held), target);
  WrittenIdentity opened;
  if (!identity_of_written(held, opened)) return failed_write();
  if (!(opened == written)) return fail("The file was replaced while it was written.");
  return result;
}

}  // namespace movarin::platform
