// The folders a user may not save pictures into: the system's own folders
// and the data folders of the viewer and of a storage server. A name is
// refused when its canonical path lies in one of them, compared by whole
// path components, so "/usrdata/a.jpg" is not under "/usr" while
// "/home/u/../../etc/a.jpg" and a symlink into /etc are under "/etc".
// Pure functions over the file system's state; any thread.
#pragma once

#include <filesystem>
#include <vector>

// /usr, /opt, /bin, /sbin, /lib, /lib32, /lib64, /libx32, /etc, /boot,
// /proc, /sys, /dev, the viewer's data folder ($HALVI_VIEWER_ROOT, see
// GetViewerDataFolder) and a storage server's data folder ($DAZ_ROOT).
std::vector<std::filesystem::path> SaveRefusedFolders();

// The absolute path with every symlink and ".." resolved as far as the
// path exists; a missing tail is kept as written (made lexically normal).
std::filesystem::path CanonicalSavePath(const std::filesystem::path& path);

// True when `path` (made canonical) is one of `folders` or below one,
// each folder taken both as written and made canonical.
bool IsInRefusedFolder(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);
