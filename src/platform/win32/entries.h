// What the Windows file operations share about the entries they free and the files they make.
#pragma once

#include <windows.h>

#include <filesystem>

namespace movarin::platform {

// Frees the name `path` for a file of our own: a file that is there goes, through a handle on
// the entry itself, and only loses this one name. Links and folders stay where they are (see
// files.cpp). False when the name is still taken.
bool clear_entry(const std::filesystem::path& path);

// Whether CREATE_NEW's `error` means that the name is taken: something is there or, when the
// name was just cleared, still on its way out.
bool name_taken(DWORD error, bool cleared);

// Removes the file that `file` (opened with DELETE access) is, whatever its path names by now.
bool delete_by_handle(HANDLE file);

// Moves the file that `file` (opened with DELETE access) is over `to` in one rename,
// replacing it; tried again for up to about two seconds while another handle holds `to`.
DWORD move_open_file(HANDLE file, const std::filesystem::path& to);

}  // namespace movarin::platform
