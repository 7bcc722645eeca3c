// Drive links, drive types and free space.
#include "platform/fs/drive.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "temp_root.h"

namespace fs = platform::fs;

// Checks the drive functions against folders created under root_, which is mapped to letters with
// map_drive before being queried. The fixture tests cover listing, path resolution, drive types
// and free space on the real file system. The classification table instead passes its inputs
// straight to classify_file_system, so network and optical cases need no such mount.
class DriveTest : public TempRoot {};

TEST_F(DriveTest, MappedLettersAreListedAndResolved) {
    std::filesystem::create_directories(root_ / "disk1/Pelorin-DAZ");
    std::filesystem::create_directories(root_ / "disk2");
    ASSERT_FALSE(fs::map_drive('d', root_ / "disk2"));
    ASSERT_FALSE(fs::map_drive('C', root_ / "disk1"));
    // Mapped as 'd' and then 'C', yet expected as C, D: letters come back in upper case and in
    // order.
    EXPECT_EQ(fs::list_drives(), (std::vector<char>{'C', 'D'}));

    std::filesystem::path real;
    ASSERT_FALSE(fs::drive_path_to_real("c:\\Pelorin-DAZ", real));
    EXPECT_TRUE(std::filesystem::equivalent(real, root_ / "disk1/Pelorin-DAZ"));

    // Re-mapping replaces the link.
    ASSERT_FALSE(fs::map_drive('C', root_ / "disk2"));
    // equivalent() compares the file reached through links, so this holds however drive_root
    // spells its path.
    EXPECT_TRUE(std::filesystem::equivalent(fs::drive_root('C'), root_ / "disk2"));
    EXPECT_EQ(fs::map_drive('1', root_ / "disk2"), std::errc::invalid_argument);
}

TEST_F(DriveTest, TypeOfMappedMissingAndDanglingDrives) {
    std::filesystem::create_directories(root_ / "disk");
    ASSERT_FALSE(fs::map_drive('C', root_ / "disk"));
    // The folder is never created: mapping to a missing target succeeds, and the type query below
    // reports NoRootDir.
    ASSERT_FALSE(fs::map_drive('E', root_ / "gone"));
    const auto local = fs::drive_type('C');
    // Either answer is accepted because it depends on the disk that holds the temporary folder.
    EXPECT_TRUE(local == fs::DriveType::Fixed || local == fs::DriveType::Removable);
    EXPECT_EQ(fs::drive_type('E'), fs::DriveType::NoRootDir);
    EXPECT_EQ(fs::drive_type('Q'), fs::DriveType::NoRootDir);
    EXPECT_EQ(fs::drive_type('#'), fs::DriveType::NoRootDir);
}

TEST(DriveClassify, FileSystemTable) {
    using T = fs::DriveType;
    // The magic number alone does not settle the type: the two 0x65735546 rows differ only in
    // mount_type, and the two 0xEF53 rows only in the removable flag.
    struct Case {
        uint32_t magic;
        const char* mount_type;
        bool removable;
        T want;
    } cases[] = {
        {0xEF53, "", false, T::Fixed},        // ext4
        {0xEF53, "", true, T::Removable},     // ext4 on a USB stick
        {0x01021994, "", false, T::Fixed},    // tmpfs
        {0x6969, "", false, T::Network},      // nfs
        {0xFF534D42, "", false, T::Network},  // cifs
        {0xFE534D42, "", false, T::Network},  // smb2
        {0x65735546, "fuse.sshfs", false, T::Network},
        {0x65735546, "fuse.ntfs-3g", false, T::Fixed},
        {0x9660, "", true, T::CdRom},
        {0x15013346, "", false, T::CdRom},  // udf
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fs::classify_file_system(c.magic, c.mount_type, c.removable), c.want)
            << std::hex << c.magic << " " << c.mount_type;
    }
}

TEST_F(DriveTest, SpaceMatchesStatvfs) {
    std::filesystem::create_directories(root_ / "disk");
    ASSERT_FALSE(fs::map_drive('C', root_ / "disk"));
    fs::DiskSpace space;
    ASSERT_FALSE(fs::disk_space(fs::drive_root('C'), space));
    struct statvfs v {};
    // root_ and its subfolder "disk" share a file system, so their totals must match exactly. Free
    // space may change between the two calls, so only its ordering is checked.
    ASSERT_EQ(::statvfs(root_.c_str(), &v), 0);
    EXPECT_EQ(space.total, uint64_t{v.f_blocks} * v.f_frsize);
    EXPECT_GT(space.total, 0u);
    EXPECT_LE(space.free_to_caller, space.total_free);
    EXPECT_LE(space.total_free, space.total);
    EXPECT_EQ(fs::disk_space(root_ / "missing", space), std::errc::no_such_file_or_directory);
}
