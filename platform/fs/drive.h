// Drive letters: "X:\\a\\b" paths stay the identity in documents and names and
// become real paths only here, through the link <DAZ_ROOT>/drives/<X>.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::fs {

// The system's drive-type values, in their order (the configuration documents
// store them as indexes).
enum class DriveType : uint32_t {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Network = 4,
    CdRom = 5,
    RamDisk = 6,
};

struct DiskSpace {
    uint64_t free_to_caller = 0;  // what an unprivileged writer may still use
    uint64_t total = 0;
    uint64_t total_free = 0;  // including the blocks reserved for root
};

// 'A'..'Z' for a letter in either case, 0 for anything else.
char normalize_drive_letter(char c);

// A drive's root as documents and texts name it: "X:\\" (the letter as given).
inline std::u16string drive_root_text(char letter) {
    return {static_cast<char16_t>(letter), u':', u'\\'};
}

// <DAZ_ROOT>/drives/<X>; the letter in either case. Empty for a non-letter.
std::filesystem::path drive_root(char letter);

// Converts "X:\\a\\b" (or "x:/a/b", "X:", "X:\\") to <DAZ_ROOT>/drives/X/a/b.
// Refused with invalid_argument: no drive letter, a drive-relative form
// ("X:a"), UNC paths, NUL or control characters, ':' inside the path, and any
// component made only of dots and blanks other than "." (which Windows would
// read as ".." or strip). Empty components and "." are dropped.
[[nodiscard]] std::error_code drive_path_to_real(std::string_view win_path, std::filesystem::path& out);

// Letters that have an entry below <DAZ_ROOT>/drives, in order A..Z.
std::vector<char> list_drives();

// Points drive `letter` at `mount_dir` (made absolute), replacing an existing
// link atomically.
[[nodiscard]] std::error_code map_drive(char letter, const std::filesystem::path& mount_dir);

// Type of the drive behind a letter: NoRootDir when it is not mapped or its
// target is missing.
DriveType drive_type(char letter);

// Type of the file system that holds `path`: Network for NFS, SMB/CIFS, Ceph,
// AFS, 9P, Coda and network FUSE file systems (sshfs, ...); CdRom for ISO 9660
// and UDF; Removable for block devices the kernel marks removable; Fixed for
// every other local file system; NoRootDir when the path does not exist.
DriveType drive_type_of(const std::filesystem::path& path);

// The rule drive_type_of applies: `magic` is statfs's f_type, `mount_type`
// the mountinfo type ("fuse.sshfs"; looked at for FUSE only), `removable` the
// kernel's flag of the block device.
DriveType classify_file_system(uint32_t magic, std::string_view mount_type, bool removable);

// Space on the file system holding `path`, in bytes. The form with a C string makes no
// path object (a caller that asks for every frame it writes).
[[nodiscard]] std::error_code disk_space(const char* path, DiskSpace& out);
[[nodiscard]] std::error_code disk_space(const std::filesystem::path& path, DiskSpace& out);

}  // namespace platform::fs
