// Drive markers on a real network share (samba_fixture.h): the claim,
// release and revert go through the smbnetfs mount as the tool does them;
// what they leave is read from the served folders on the server's side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "nvr/depotsetup/core/ssc_drives.h"
#include "nvr/depotsetup/core/tests/samba_fixture.h"
#include "platform/fs/drive.h"

namespace {

using nvr::depotsetup_testing::addresses_by_python;
using nvr::depotsetup_testing::kSharePassword;
using nvr::depotsetup_testing::SambaShare;
using platform::testing::read_text;

}  // namespace

TEST_F(SambaShare, ClaimWritesThisPcsAddressAndRefusesAnotherPcs) {
    ASSERT_TRUE(SSC_ClaimDrive(folder("rec", "cam1")));
    const std::string marker = read_text(served("rec", "cam1", "usepc"));
    const std::set<std::string> mine = addresses_by_python();
    EXPECT_TRUE(mine.count(marker)) << "marker \"" << marker << "\" is none of this machine's addresses";
    EXPECT_TRUE(SSC_ClaimDrive(folder("rec", "cam1")));  // our own marker

    // Another PC's marker, written on the server.
    std::filesystem::create_directories(served("rec", "cam2", "usepc").parent_path());
    std::ofstream(served("rec", "cam2", "usepc"), std::ios::binary) << "a000001";
    EXPECT_FALSE(SSC_ClaimDrive(folder("rec", "cam2")));
    EXPECT_EQ(read_text(served("rec", "cam2", "usepc")), "a000001");

    // A share served read-only takes no marker.
    EXPECT_FALSE(SSC_ClaimDrive(folder("ro", "cam1")));
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "served/ro/cam1"));
}

TEST_F(SambaShare, ReleaseDeletesTheMarkerAndRevertUndoesAnAddAndADelete) {
    ASSERT_TRUE(SSC_ClaimDrive(folder("rec", "cam1")));
    EXPECT_TRUE(SSC_ReleaseDrive(folder("rec", "cam1")));
    EXPECT_FALSE(std::filesystem::exists(served("rec", "cam1", "usepc")));
    EXPECT_FALSE(std::filesystem::exists(served("rec", "cam1", "usepcdelete")));

    // Snapshot with cam1; the session drops cam1 (released) and adds cam2
    // (claimed); leaving without a save claims cam1 again and releases cam2.
    SSC_Drives d;
    d.current = {{'Y', 0, false, folder("rec", "cam1"), "root", kSharePassword}};
    ASSERT_TRUE(SSC_ClaimDrive(folder("rec", "cam1")));
    d.SnapshotDrives();
    ASSERT_TRUE(SSC_ReleaseDrive(folder("rec", "cam1")));
    ASSERT_TRUE(SSC_ClaimDrive(folder("rec", "cam2")));
    d.current = {{'Z', 0, false, folder("rec", "cam2"), "root", kSharePassword}};
    d.RevertDriveMarkers();
    EXPECT_EQ(read_text(served("rec", "cam1", "usepc")), *address_);
    EXPECT_FALSE(std::filesystem::exists(served("rec", "cam2", "usepc")));
}

TEST_F(SambaShare, DriveListTellsALetterOnTheShareFromALocalOne) {
    const auto share = mounted("rec");
    ASSERT_TRUE(std::filesystem::is_directory(share));
    std::filesystem::create_directories(tmp_.path() / "local");
    ASSERT_FALSE(platform::fs::map_drive('D', tmp_.path() / "local"));
    ASSERT_FALSE(platform::fs::map_drive('Y', share));
    const SSC_DriveList local = SSC_EnumerateLocalDrives();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].letter, 'D');
    EXPECT_EQ(SSC_GetRememberedNetworkDrives(0), 1u << ('Y' - 'A'));
    // The connector takes the letter as mapped to the share already.
    VerifyingConnector v;
    EXPECT_EQ(v.connect(folder("rec", ""), 'Y', "root", kSharePassword), NVR_NET_OK);
    EXPECT_NE(v.connect(folder("rec", ""), 'D', "root", kSharePassword), NVR_NET_OK);
}
