// Network folders: UNC paths, the mount-table search, the marker text and its
// whole-token comparison, the engine's claim and release, and the connectors'
// refusals and mount calls.
#include "nvr/lib/support/netdrive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/fs/drive.h"
#include "platform/testing/temp_dir.h"

namespace {

using platform::testing::read_text;

// Gives each test a "share" folder under the temporary root, standing in for a mounted network
// share, and this machine's address text. The address stays empty when there is no IPv4 address
// besides loopback, so a test that needs it has to check first and skip.
class NetDriveTest : public platform::testing::TempDazRootTest {
  protected:
    // The base set-up comes first because share_ is made inside the temporary root that tmp_
    // names.
    void SetUp() override {
        platform::testing::TempDazRootTest::SetUp();
        share_ = tmp_.path() / "share";
        std::filesystem::create_directories(share_);
        address_ = nvr_PcAddressText();
    }
    // Builds the path and creates nothing. A test that writes a marker before any claim has to
    // make the parent folder itself.
    std::filesystem::path marker(const char* name) const { return share_ / "Pelorin-DAZ" / "conf" / name; }
    std::filesystem::path share_;
    std::optional<std::string> address_;
};

}  // namespace

TEST(UncPath, SplitsServerShareAndRestAndRefusesTheRest) {
    struct Case {
        const char* in;
        bool ok;
        const char* server;
        const char* share;
        const char* rest;
    };
    const Case cases[] = {
        {"\\\\srv\\share", true, "srv", "share", ""},
        {"\\\\srv\\share\\a\\b\\", true, "srv", "share", "a/b"},
        {"//srv/share/a", true, "srv", "share", "a"},
        {"\\\\srv", false, "", "", ""},
        {"\\\\\\srv\\share", false, "", "", ""},
        {"srv\\share", false, "", "", ""},
        {"\\\\srv\\share\\..\\x", false, "", "", ""},
        {"\\\\srv\\..", false, "", "", ""},
        {"\\\\srv\\sh\nare", false, "", "", ""},
    };
    for (const Case& c : cases) {
        const auto u = nvr_ParseUncPath(c.in);
        ASSERT_EQ(u.has_value(), c.ok) << c.in;
        // A refused path has no parts to compare; the assertion above has already checked that the
        // refusal was expected.
        if (!u) continue;
        EXPECT_EQ(u->server, c.server) << c.in;
        EXPECT_EQ(u->share, c.share) << c.in;
        EXPECT_EQ(u->rest, c.rest) << c.in;
    }
}

TEST_F(NetDriveTest, MountTableFindsCifsAndSmbnetfsMounts) {
    const auto cifs = tmp_.path() / "cifs mnt";
    const auto sub = tmp_.path() / "subm";
    const auto fuse = tmp_.path() / "fuse";
    std::filesystem::create_directories(cifs);
    std::filesystem::create_directories(sub);
    std::filesystem::create_directories(fuse / "host" / "pub");
    // The mount table separates its fields by spaces, so a space inside a path is written as the
    // four characters \040. The search restarts after each replacement and ends because the
    // replacement contains no space.
    auto esc = [](std::string s) {
        for (size_t i; (i = s.find(' ')) != std::string::npos;) s.replace(i, 1, "\\040");
        return s;
    };
    // Rows in the layout of /proc/self/mountinfo: the fifth field is the mount point, and the file
    // system type and source follow the lone dash. The second row has an optional field before the
    // dash, so the type cannot be found by counting columns. The malformed last row must not
    // disturb the others.
    const std::string table =
        "36 35 98:0 / " + esc(cifs.string()) + " rw - cifs //Srv/Share rw\n" +
        "37 35 98:0 / " + sub.string() + " rw shared:1 - smb3 //srv/data/rec rw\n" +
        "38 35 0:50 / " + fuse.string() + " rw - fuse.smbnetfs smbnetfs rw\n" + "garbage line\n";
    struct Case {
        const char* unc;
        std::filesystem::path want;  // empty: not found
    };
    // Server and share match without regard to case. Where a folder below the share is mounted,
    // that folder is taken off too: \\srv\data\rec\cam has "rec" covered by the mount and leaves
    // "cam". Under smbnetfs, server and share are directories below the mount point, so host/pub
    // is found and host/nothere is not. The remaining folders, such as x/y and d, need not exist.
    const Case cases[] = {
        {"\\\\srv\\share", cifs},
        {"\\\\SRV\\SHARE\\x\\y", cifs / "x/y"},
        {"\\\\srv\\data\\rec", sub},
        {"\\\\srv\\data\\rec\\cam", sub / "cam"},
        {"\\\\srv\\data\\other", {}},  // outside the mounted folder
        {"\\\\host\\pub\\d", fuse / "host/pub/d"},
        {"\\\\host\\nothere", {}},
        {"\\\\other\\share", {}},
    };
    for (const Case& c : cases) {
        const auto got = nvr_FindNetworkFolder(c.unc, table);
        if (c.want.empty()) {
            EXPECT_FALSE(got) << c.unc;
        } else {
            ASSERT_TRUE(got) << c.unc;
            EXPECT_EQ(*got, c.want) << c.unc;
        }
    }
    // A local folder given as a directory is no network folder.
    EXPECT_FALSE(nvr_FindNetworkFolder(share_.string(), table));

    // The reverse, for the configuration tool's folder picker.
    const Case back[] = {
        {"\\\\Srv\\Share", cifs},
        {"\\\\Srv\\Share\\x\\y", cifs / "x/y/"},
        {"\\\\srv\\data\\rec\\cam", sub / "cam"},
        {"\\\\host\\pub\\d", fuse / "host/pub/d"},
        {"", fuse / "host"},  // a server without a share
        {"", fuse},
        {"", share_},  // no network mount
    };
    // Here the table is read backwards: want is the input and unc the expected answer, with an
    // empty unc for no result. The names keep the case of the mount table, and a trailing slash is
    // dropped.
    for (const Case& c : back) {
        const auto got = nvr_NetworkPathOfFolder(c.want, table);
        EXPECT_EQ(got.value_or(""), c.unc) << c.want;
    }
    // The innermost mount counts.
    const std::string nested =
        table + "39 38 0:51 / " + (fuse / "host/pub/d").string() + " rw - cifs //nas/rec rw\n";
    // Both the smbnetfs mount and the nested cifs mount contain this folder. The deeper one must
    // win, giving \\nas\rec\e and not \\host\pub\d\e.
    EXPECT_EQ(nvr_NetworkPathOfFolder(fuse / "host/pub/d/e", nested).value_or(""), "\\\\nas\\rec\\e");
    EXPECT_EQ(nvr_NetworkBrowseRoot(table).value_or(""), fuse);
    EXPECT_FALSE(nvr_NetworkBrowseRoot("36 35 98:0 / /mnt rw - cifs //Srv/Share rw\n"));
}

TEST(MarkerContent, WholeFirstTokenMustNameThePc) {
    struct Case {
        const char* content;
        const char* address;
        bool match;
    };
    const Case cases[] = {
        {"1000203", "1000203", true},   {"1000203\r\n", "1000203", true}, {"1000203 other", "1000203", true},
        {"10002030", "1000203", false},  // 16.0.32.48 is not 1.0.2.3
        {"100020", "1000203", false},   {"", "1000203", false},           {"c0a80001", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(nvr_MarkerNamesPc(c.content, c.address), c.match) << c.content;
}

TEST(MarkerContent, PcAddressIsNeverLoopback) {
    const auto a = nvr_PcAddressText();
    if (!a) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    ASSERT_FALSE(a->empty());
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
    EXPECT_FALSE(a->size() == 8 && a->rfind("7f", 0) == 0) << *a;
}

TEST_F(NetDriveTest, ClaimCreatesMarkerAndKnowsItsOwnAndOthers) {
    if (!address_) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    const int fd = nvr_DriveClaim(share_);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(read_text(marker("usepc")), *address_);
    const int again = nvr_DriveClaim(share_);  // our own marker
    EXPECT_GE(again, 0);
    if (again >= 0) ::close(again);
    // The stream is a temporary, so the text is flushed and the file closed before the claim below
    // reads it. Our own address is a prefix of this text, so only a whole-token comparison refuses
    // it.
    std::ofstream(marker("usepc"), std::ios::trunc) << *address_ << "0";  // a longer address of another PC
    EXPECT_EQ(nvr_DriveClaim(share_), -1);
}

TEST_F(NetDriveTest, ReleaseHonoursUsepcdelete) {
    // Opening an output stream does not create missing folders.
    std::filesystem::create_directories(marker("usepc").parent_path());
    std::ofstream(marker("usepc")) << "1";
    nvr_DriveRelease(share_, -1);
    EXPECT_TRUE(std::filesystem::exists(marker("usepc")));
    std::ofstream(marker("usepcdelete")) << "";
    nvr_DriveRelease(share_, -1);
    EXPECT_FALSE(std::filesystem::exists(marker("usepc")));
    EXPECT_FALSE(std::filesystem::exists(marker("usepcdelete")));
}

TEST_F(NetDriveTest, VerifyingConnectorWantsANetworkFileSystemAtTheLetter) {
    VerifyingConnector v;
    EXPECT_EQ(v.connect("\\\\srv\\share", 0, "", ""), NVR_NET_OK);  // nothing to do without a letter
    EXPECT_EQ(v.connect("\\\\srv\\share", 'Q', "", ""), NVR_NET_BAD_NETPATH);  // not mapped at all
    // A false result means the mapping succeeded.
    ASSERT_FALSE(platform::fs::map_drive('Q', share_));
    // A local folder is no mounted share: the drive is not taken as mapped.
    EXPECT_EQ(v.connect("\\\\srv\\share", 'Q', "", ""), NVR_NET_BAD_DEV_TYPE);
    EXPECT_EQ(v.connect("\\\\srv\\share", '1', "", ""), NVR_NET_BAD_DEV_TYPE);
}

// The mount helper is a stand-in that records its arguments and what it
// found in the credentials file, and answers as the real one does.
TEST_F(NetDriveTest, CifsConnectorMountsThroughAPrivateCredentialsFile) {
    const auto log = tmp_.path() / "mount.log";
    const auto helper = tmp_.path() / "mount-helper";
    // The script logs its arguments one per line, then the mode and contents of the file named by
    // the fourth argument, read while that file still exists. With FAIL=1 in the environment it
    // prints a mount error 13 and exits with 32.
    std::ofstream(helper) << "#!/bin/sh\n"
                             "printf '%s\\n' \"$@\" > '"
                          << log.string()
                          << "'\n"
                             "cred=${4#credentials=}\n"
                             "stat -c %a \"$cred\" >> '"
                          << log.string() << "'\ncat \"$cred\" >> '" << log.string()
                          << "'\n"
                             "[ \"$FAIL\" = 1 ] && { echo 'mount error(13): Permission denied'; exit 32; }\n"
                             "exit 0\n";
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    CifsConnector cifs;
    cifs.mount_program = helper.string();
    EXPECT_EQ(cifs.connect("srv/share", 'Q', "u", "p"), NVR_NET_BAD_NET_NAME);
    EXPECT_EQ(cifs.connect("\\\\srv\\share", '7', "u", "p"), NVR_NET_BAD_DEV_TYPE);
    EXPECT_FALSE(std::filesystem::exists(log));  // refused before any mount

    ASSERT_EQ(cifs.connect("\\\\srv\\share\\rec", 'Q', "viewer", "s3cret"), NVR_NET_OK);
    const auto mnt = tmp_.path() / "mnt" / "Q";
    const std::string cred_path = (tmp_.path() / "run" / "cifs-Q.cred").string();
    // The expected order is source, mount point, -o and the credentials option, then mode 600 and
    // the file's two lines. The password reaches the helper through the file and does not appear
    // among its arguments.
    EXPECT_EQ(read_text(log), "//srv/share/rec\n" + mnt.string() + "\n-o\ncredentials=" + cred_path +
                                  "\n600\nusername=viewer\npassword=s3cret\n");
    EXPECT_FALSE(std::filesystem::exists(cred_path));  // only for the call
    EXPECT_EQ(std::filesystem::read_symlink(platform::fs::drive_root('Q')), mnt);

    ::setenv("FAIL", "1", 1);
    // The helper inherits FAIL from this process, and its error 13 has to come back as a logon
    // failure.
    EXPECT_EQ(cifs.connect("\\\\srv\\share", 'R', "viewer", "bad"), NVR_NET_LOGON_FAILURE);
    ::unsetenv("FAIL");
    // The credentials file must go after a failed mount as well.
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "run" / "cifs-R.cred"));

    // Only what the connector mounted is unmounted: a letter linked to a share
    // mounted elsewhere is left as it is.
    const auto umount_log = tmp_.path() / "umount.log";
    const auto umount = tmp_.path() / "umount-helper";
    std::ofstream(umount) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << umount_log.string() << "'\n";
    std::filesystem::permissions(umount, std::filesystem::perms::owner_all);
    cifs.umount_program = umount.string();
    ASSERT_FALSE(platform::fs::map_drive('S', share_));
    EXPECT_EQ(cifs.disconnect("S:", false), NVR_NET_OK);
    EXPECT_FALSE(std::filesystem::exists(umount_log));
    EXPECT_EQ(cifs.disconnect("Q:", false), NVR_NET_OK);
    // The helper appends to its log, so this single line shows that it ran once, for the mount
    // point behind Q, and not for S.
    EXPECT_EQ(read_text(umount_log), mnt.string() + "\n");
}
