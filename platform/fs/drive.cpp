// Drive letters mapped to mount folders by links below <DAZ_ROOT>/drives, and
// the volume queries (type, space) answered from statfs/statvfs.
#include "platform/fs/drive.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fs/data_root.h"
#include "platform/fs/path_rules.h"

namespace platform::fs {
namespace {

// File-system magic numbers (statfs f_type); spelt out here because not every
// one is in the kernel headers of every build machine.
constexpr uint32_t kNfsMagic = 0x6969;
constexpr uint32_t kSmbMagic = 0x517B;
constexpr uint32_t kCifsMagic = 0xFF534D42;
constexpr uint32_t kSmb2Magic = 0xFE534D42;
constexpr uint32_t kCephMagic = 0x00C36400;
constexpr uint32_t kAfsMagic = 0x5346414F;
constexpr uint32_t kOpenAfsMagic = 0x6B414653;
constexpr uint32_t kCodaMagic = 0x73757245;
constexpr uint32_t kV9fsMagic = 0x01021997;
constexpr uint32_t kNcpMagic = 0x564C;
constexpr uint32_t kFuseMagic = 0x65735546;
constexpr uint32_t kIso9660Magic = 0x9660;
constexpr uint32_t kUdfMagic = 0x15013346;

bool is_network_magic(uint32_t m) {
    switch (m) {
        case kNfsMagic:
        case kSmbMagic:
        case kCifsMagic:
        case kSmb2Magic:
        case kCephMagic:
        case kAfsMagic:
        case kOpenAfsMagic:
        case kCodaMagic:
        case kV9fsMagic:
        case kNcpMagic:
            return true;
        default:
            return false;
    }
}

// FUSE carries many file systems; the sub-type in mountinfo ("fuse.sshfs")
// tells a network one from a local one (ntfs-3g, ...).
bool is_network_fuse_type(std::string_view fstype) {
    static constexpr std::string_view kNetwork[] = {
        "fuse.sshfs", "fuse.rclone",    "fuse.s3fs",     "fuse.gcsfuse", "fuse.glusterfs",
        "fuse.davfs", "fuse.curlftpfs", "fuse.smbnetfs", "fuse.cephfs",  "fuse.ceph-fuse"};
    for (auto n : kNetwork) {
        if (fstype == n) return true;
    }
    return fstype == "glusterfs" || fstype == "davfs";
}

// The mountinfo file-system type of the mount whose device is `dev`.
std::string mount_fstype_for_device(dev_t dev) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno;
        fields >> id >> parent >> devno;
        if (devno != want) continue;
        // Optional fields end at " - "; the type follows it.
        const auto sep = line.find(" - ");
        if (sep == std::string::npos) continue;
        std::istringstream tail(line.substr(sep + 3));
        std::string fstype;
        tail >> fstype;
        return fstype;
    }
    return {};
}

bool block_device_removable(dev_t dev) {
    const std::string base =
        "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    // A partition has no flag of its own; its disk is the parent folder.
    for (const char* rel : {"/removable", "/../removable"}) {
        std::ifstream f(base + rel);
        int v = 0;
        if (f >> v) return v != 0;
    }
    return false;
}

uint64_t mul_saturated(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace

char normalize_drive_letter(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return c;
    return 0;
}

std::filesystem::path drive_root(char letter) {
    const char l = normalize_drive_letter(letter);
    if (l == 0) return {};
    return data_dir(DataDir::Drives) / std::string(1, l);
}

std::error_code drive_path_to_real(std::string_view win_path, std::filesystem::path& out) {
    const auto invalid = std::make_error_code(std::errc::invalid_argument);
    if (win_path.size() < 2 || win_path[1] != ':') return invalid;
    const char letter = normalize_drive_letter(win_path[0]);
    if (letter == 0) return invalid;
    const std::string_view rest = win_path.substr(2);
    // "X:a" is relative to the drive's current folder, which we do not have.
    if (!rest.empty() && rest.front() != '\\' && rest.front() != '/') return invalid;
    std::filesystem::path p = drive_root(letter);
    if (auto ec = detail::append_windows_components(rest, p)) return ec;
    out = std::move(p);
    return {};
}

std::vector<char> list_drives() {
    std::vector<char> letters;
    const auto dir = data_dir(DataDir::Drives);
    for (char l = 'A'; l <= 'Z'; ++l) {
        struct stat st {};
        if (::lstat((dir / std::string(1, l)).c_str(), &st) == 0) letters.push_back(l);
    }
    return letters;
}

std::error_code map_drive(char letter, const std::filesystem::path& mount_dir) {
    const auto link = drive_root(letter);
    if (link.empty() || mount_dir.empty()) return std::make_error_code(std::errc::invalid_argument);
    if (auto ec = ensure_data_dir(DataDir::Drives)) return ec;
    std::error_code ec;
    const auto target = std::filesystem::absolute(mount_dir, ec);
    if (ec) return ec;
    // A new link under a temporary name, renamed over the old one: readers
    // never find the letter missing.
    auto tmp = link;
    tmp += ".new." + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0) return {errno, std::generic_category()};
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return {err, std::generic_category()};
    }
    return {};
}

DriveType drive_type(char letter) {
    const auto root = drive_root(letter);
    if (root.empty()) return DriveType::NoRootDir;
    return drive_type_of(root);
}

DriveType drive_type_of(const std::filesystem::path& path) {
    struct statfs sfs {};
    if (::statfs(path.c_str(), &sfs) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? DriveType::NoRootDir : DriveType::Unknown;
    }
    const auto magic = static_cast<uint32_t>(sfs.f_type);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return DriveType::Unknown;
    const std::string mount_type = magic == kFuseMagic ? mount_fstype_for_device(st.st_dev) : std::string();
    const bool removable = major(st.st_dev) != 0 && block_device_removable(st.st_dev);
    return classify_file_system(magic, mount_type, removable);
}

DriveType classify_file_system(uint32_t magic, std::string_view mount_type, bool removable) {
    if (is_network_magic(magic)) return DriveType::Network;
    if (magic == kFuseMagic) return is_network_fuse_type(mount_type) ? DriveType::Network : DriveType::Fixed;
    if (magic == kIso9660Magic || magic == kUdfMagic) return DriveType::CdRom;
    // Memory file systems count as fixed: nothing here records to a RAM disk
    // on purpose, but test and development set-ups place drives in /tmp.
    return removable ? DriveType::Removable : DriveType::Fixed;
}

std::error_code disk_space(const std::filesystem::path& path, DiskSpace& out) {
    return disk_space(path.c_str(), out);
}

std::error_code disk_space(const char* path, DiskSpace& out) {
    struct statvfs v {};
    if (::statvfs(path, &v) != 0) return {errno, std::generic_category()};
    const uint64_t unit = v.f_frsize != 0 ? v.f_frsize : v.f_bsize;
    out.free_to_caller = mul_saturated(v.f_bavail, unit);
    out.total = mul_saturated(v.f_blocks, unit);
    out.total_free = mul_saturated(v.f_bfree, unit);
    return {};
}

}  // namespace platform::fs
