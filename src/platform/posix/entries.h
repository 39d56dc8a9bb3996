// What the POSIX file operations share about the entries they free and the files they make.
#pragma once

#include <sys/stat.h>

namespace movarin::platform {

// Frees the name `name` in the folder `folder` (a descriptor, or AT_FDCWD for a path) for a
// file of our own. Whatever is there goes unless it is a folder: unlink removes a link or a
// FIFO itself, never what it names, and a file of any owner only loses this one name (another
// hard link to it keeps its content). False when the name is still taken.
bool clear_entry_at(int folder, const char* name);

// What identifies a file whatever its path: the device and the inode.
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace movarin::platform
