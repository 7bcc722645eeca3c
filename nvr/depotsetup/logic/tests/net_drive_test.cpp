// The network drive dialogs' rules that need no share: letters offered from
// Z down without the used ones, the server part, the checks in their order
// with their focus, whole server names, and the cameras on a drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "nvr/depotsetup/logic/ssc_net_drive.h"
#include "platform/testing/temp_dir.h"

namespace {

// Checks the network drive rules without a real share. The fixture builds a temporary root in
// which Z, Y and W are taken in three different ways: a link to an existing folder, an entry in
// drives_, and a link whose target is missing. Connected servers are passed in as mount table
// text, so the machine's own mounts play no part. The camera test reads a cameras.cfg that it
// writes itself.
class NetDriveTest : public platform::testing::TempDazRootTest {
  protected:
    void SetUp() override {
        platform::testing::TempDazRootTest::SetUp();
        std::filesystem::create_directories(tmp_.path() / "conf");
        std::filesystem::create_directories(tmp_.path() / "drives");
        std::filesystem::create_directories(tmp_.path() / "disk");
        // Z is a local disk; W a remembered network drive whose share is gone.
        std::filesystem::create_directory_symlink(tmp_.path() / "disk", tmp_.path() / "drives/Z");
        // "gone" is never created, so this link dangles. A test that follows links would take W
        // for free.
        std::filesystem::create_directory_symlink(tmp_.path() / "gone", tmp_.path() / "drives/W");
    }
    SSC_DriveList drives_ = {{'Y', 0, false, "\\\\nas\\video", "rec", "pw"}};
};

}  // namespace

TEST_F(NetDriveTest, FreeLettersRunFromZDownWithoutTheUsedOnes) {
    const std::vector<char> free = SSC_FreeDriveLetters(drives_);
    ASSERT_FALSE(free.empty());
    EXPECT_EQ(free.front(), 'X');
    EXPECT_EQ(free.back(), 'C');
    for (char used : {'Z', 'Y', 'W'}) EXPECT_EQ(std::count(free.begin(), free.end(), used), 0) << used;
    // C to Z are 24 letters; without Z, Y and W 21 remain, from X down to C.
    EXPECT_EQ(free.size(), 21u);
}

TEST_F(NetDriveTest, ServerPartsAndWholeServerNames) {
    // A server part comes out only when a folder follows the server name, so "\\\\nas" alone gives
    // an empty text.
    struct Case {
        const char* folder;
        const char* server;
    } cases[] = {
        {"\\\\nas\\video\\d", "\\\\nas"},
        {"\\\\nas\\video", "\\\\nas"},
        {"\\\\nas", ""},
        {"\\\\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SSC_ServerPart(c.folder), c.server) << c.folder;

    // Server names compare without regard to case and as a whole: NAS is the nas of drive Y, but
    // nas2 is a different server.
    EXPECT_FALSE(SSC_IsServerFreeOfDrives(drives_, "\\\\NAS\\other"));
    EXPECT_TRUE(SSC_IsServerFreeOfDrives(drives_, "\\\\nas2\\video"));

    // Lines in the form of Linux's mountinfo, where file system type and source follow the " - ".
    // The second line names no server.
    const std::string mounts =
        "36 25 0:32 / /mnt/a rw - cifs //nas-backup/share rw\n"
        "37 25 0:33 / /mnt/b rw - fuse.smbnetfs smbnetfs rw\n";
    EXPECT_TRUE(SSC_IsServerNotConnected("\\\\nas\\video", mounts));  // "nas-backup" is another server
    EXPECT_FALSE(SSC_IsServerNotConnected("\\\\NAS-backup\\x", mounts));
}

TEST_F(NetDriveTest, ChecksBeforeAnyConnectionComeInTheirOrder) {
    const std::string mounts = "36 25 0:32 / /mnt/a rw - cifs //busy/share rw\n";
    // Each row breaks one rule and keeps the others, so its message identifies the rule. All of
    // them fail before a connection would be tried, which is why invented servers will do.
    struct Case {
        char letter;
        const char* folder;
        const char* user;
        int message;
        SSC_Field focus;
    } cases[] = {
        {'Z', "\\\\srv\\share", "u", 414, SSC_Field::DriveList},
        {'W', "\\\\srv\\share", "u", 414, SSC_Field::DriveList},
        {'X', "\\\\nas\\other", "u", 417, SSC_Field::Folder},
        {'X', "\\\\srv", "u", 402, SSC_Field::Folder},
        {'X', "", "u", 402, SSC_Field::Folder},
        {'X', "\\\\busy\\other", "u", 411, SSC_Field::Folder},
        {'X', "\\\\srv\\share", "", 401, SSC_Field::UserName},
    };
    for (const Case& c : cases) {
        const SSC_Check r = SSC_AddNetworkDrive(drives_, c.letter, c.folder, c.user, "pw", mounts);
        EXPECT_EQ(r.message, c.message) << c.letter << " " << c.folder;
        EXPECT_EQ(r.focus, c.focus) << c.letter << " " << c.folder;
    }
}

TEST_F(NetDriveTest, CamerasOnADriveCountByTheExactLetter) {
    EXPECT_FALSE(SSC_DriveHasCameras(u'E'));  // no cameras.cfg
    // The stream closes with the statement, so the calls below read a complete file. The first
    // call, before it exists, gives false and no error.
    std::ofstream(tmp_.path() / "conf/cameras.cfg")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DAZ type=\"file\">\n"
           "<CAMERA id=\"7f00000100000005\" type=\"kx-r5\" server=\"127.0.0.1:8081\" serverid=\"0\">\n"
           "<DIR path=\"E:\\\"></DIR>\n</CAMERA>\n"
           "<CAMERA id=\"7f00000100000006\" type=\"kx-r5\" server=\"127.0.0.1:8081\" serverid=\"0\">\n"
           "<DIR path=\"f:\\\"></DIR>\n</CAMERA>\n</DAZ>\n";
    EXPECT_TRUE(SSC_DriveHasCameras(u'E'));
    EXPECT_FALSE(SSC_DriveHasCameras(u'F'));  // a lower-case DIR letter is not counted
    EXPECT_FALSE(SSC_DriveHasCameras(u'G'));
}
