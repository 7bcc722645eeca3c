// Drive list and markers: merge and writing of DRIVE entries, the claim's
// whole-file comparison, release with "usepcdelete", revert of added and
// removed folders, and the single-instance lock. A UNC share resolves through
// a connector that serves a local folder.
#include "nvr/depotsetup/core/ssc_drives.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "nvr/depotsetup/core/ssc_instance.h"
#include "nvr/lib/support/netdrive.h"
#include "platform/fs/drive.h"
#include "platform/testing/temp_dir.h"

namespace {

using platform::testing::read_text;

// "\\srv\<share>" is the folder <base>/<share>.
class LocalShares final : public NetDriveConnector {
  public:
    // The base folder is only stored here; whether a share exists is checked at each open_folder
    // call, so a test can add a share later by creating its folder.
    explicit LocalShares(std::filesystem::path base) : base_(std::move(base)) {}
    uint32_t connect(std::string_view, char, std::string_view, std::string_view) override { return NVR_NET_OK; }
    uint32_t disconnect(std::string_view, bool) override { return NVR_NET_OK; }
    // The server must be "srv" and the share an existing folder. "\\srv\rec" becomes <base>/rec,
    // and a deeper path is appended without a check that it exists.
    uint32_t open_folder(std::string_view path, std::string_view, std::string_view,
                         std::filesystem::path& local) override {
        const auto u = nvr_ParseUncPath(path);
        if (!u || u->server != "srv" || !std::filesystem::is_directory(base_ / u->share)) return NVR_NET_BAD_NETPATH;
        // Appending an empty rest would leave a trailing separator on the path, so the bare share
        // is handled apart.
        local = u->rest.empty() ? base_ / u->share : base_ / u->share / u->rest;
        return NVR_NET_OK;
    }

  private:
    std::filesystem::path base_;
};

// Gives each test one share, "rec", served from the temporary folder. Other names such as "absent"
// or "old" fail with NVR_NET_BAD_NETPATH until a test creates their folder.
class DrivesTest : public platform::testing::TempDazRootTest {
  protected:
    void SetUp() override {
        platform::testing::TempDazRootTest::SetUp();
        std::filesystem::create_directories(tmp_.path() / "shares" / "rec");
        nvr_SetNetDriveConnector(std::make_unique<LocalShares>(tmp_.path() / "shares"));
        address_ = nvr_PcAddressText();
    }
    void TearDown() override {
        // The connector holds a path inside the temporary folder, so it is taken out before the
        // base class tears down.
        nvr_SetNetDriveConnector(nullptr);
        platform::testing::TempDazRootTest::TearDown();
    }
    // Path of a marker as it lies on disk, built without the connector, so that checks do not
    // depend on the path lookup under test.
    std::filesystem::path marker(const char* name) const {
        return tmp_.path() / "shares" / "rec" / "Pelorin-DAZ" / "conf" / name;
    }
    // Empty when the machine has no address besides loopback; tests that claim a drive skip then,
    // before they dereference it.
    std::optional<std::string> address_;
};

}  // namespace

TEST_F(DrivesTest, MergeKeepsLettersAndWritesLimits) {
    ASSERT_FALSE(platform::fs::map_drive('D', tmp_.path()));
    SSC_DriveList list = SSC_EnumerateLocalDrives();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].letter, 'D');
    NvrDocumentPtr doc(nvrxml_alloc_document());
    NvrGeneral& g = doc->general;
    // Copies the characters without a terminating zero, so the end of each text relies on the rest
    // of the array being zero in the new document.
    auto drive = [&](int i, const char16_t* path, uint32_t flags, uint64_t used2, const char16_t* net) {
        std::u16string p(path), n(net);
        std::copy(p.begin(), p.end(), g.drives[i].path);
        std::copy(n.begin(), n.end(), g.drives[i].netpath);
        g.drives[i].flags = flags;
        g.drives[i].used2 = used2;
    };
    // The entries are given as Z, D, B, and with both "Z:\" and "D:" spellings, so the merge has
    // to sort them and accept a path with or without the backslash.
    drive(0, u"Z:\\", kNvrDriveLimit, 34359738368ull, u"\\\\srv\\rec");
    drive(1, u"D:", kNvrDriveLimit, 1ull << 30, u"");
    drive(2, u"B:\\", 0, 5, u"");  // a letter that is no fixed drive any more stays
    g.drive_count = 3;
    SSC_MergeDrives(list, g);
    ASSERT_EQ(list.size(), 3u);
    // D was already in the list and is not doubled: it takes over the document's limit, while B
    // and Z are added around it in letter order.
    EXPECT_EQ(std::string({list[0].letter, list[1].letter, list[2].letter}), "BDZ");
    EXPECT_TRUE(list[1].limit_enabled);
    EXPECT_EQ(list[1].limit, 1ull << 30);
    EXPECT_EQ(list[2].folder, "\\\\srv\\rec");

    NvrDocumentPtr out(nvrxml_alloc_document());
    SSC_WriteDrives(list, out->general);
    ASSERT_EQ(out->general.drive_count, 3u);
    const NvrDrive& d = out->general.drives[1];
    EXPECT_EQ(std::u16string(d.path), u"D:");
    EXPECT_EQ(d.type, uint32_t(NVR_DRIVE_FIXED));
    EXPECT_EQ(d.flags, kNvrDriveLimit);
    // Three quarters of the limit: 1073741824 bytes give 805306368.
    EXPECT_EQ(d.used1, (1ull << 28) * 3);
    EXPECT_EQ(out->general.drives[2].type, uint32_t(NVR_DRIVE_NETWORK));  // not fixed, with a folder
    // With true the lookup passes over the fixed drive D, though it is in the list, and finds Z.
    // The result points at the list's own element, not at a copy.
    EXPECT_EQ(SSC_FindDrive(list, 'D', true), nullptr);
    EXPECT_EQ(SSC_FindDrive(list, 'Z', true), &list[2]);
}

TEST_F(DrivesTest, ClaimComparesTheWholeMarker) {
    if (!address_) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    std::string upper = *address_;
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::optional<std::string> content;  // nothing: no marker
        bool claimed;
        std::string after;
    };
    const Case cases[] = {
        {std::nullopt, true, *address_},
        {"", true, *address_},
        {*address_, true, *address_},
        {*address_ + "\n", false, *address_ + "\n"},
        {"ffffffff", false, "ffffffff"},
        {std::string(260, '1'), false, std::string(260, '1')},
    };
    for (const Case& c : cases) {
        // Each case starts without the folder, so in the first one the claim has to create it as
        // well as the marker.
        std::filesystem::remove_all(tmp_.path() / "shares" / "rec" / "Pelorin-DAZ");
        if (c.content) {
            std::filesystem::create_directories(marker("usepc").parent_path());
            std::ofstream(marker("usepc"), std::ios::binary) << *c.content;
            // Planted to show that a claim removes it, even a claim that is then refused.
            std::ofstream(marker("usepcdelete")) << "";
        }
        EXPECT_EQ(SSC_ClaimDrive("\\\\srv\\rec"), c.claimed) << c.content.value_or("(none)");
        EXPECT_EQ(read_text(marker("usepc")), c.after);
        EXPECT_FALSE(std::filesystem::exists(marker("usepcdelete")));
    }
    // Runs only when the hex text contains a letter: a000001 differs from A000001, while 1020304
    // has no other spelling to test.
    if (upper != *address_) {
        std::ofstream(marker("usepc"), std::ios::binary | std::ios::trunc) << upper;
        EXPECT_FALSE(SSC_ClaimDrive("\\\\srv\\rec"));
    }
    // Only below a UNC share, and only a share that is there.
    EXPECT_FALSE(SSC_ClaimDrive("D:\\rec"));
    EXPECT_FALSE(SSC_ClaimDrive("\\\\srv\\absent"));
    EXPECT_FALSE(SSC_CreateMarkerFolders("D:\\Pelorin-DAZ\\conf\\usepc"));
}

TEST_F(DrivesTest, ReleaseAndRevert) {
    if (!address_) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    EXPECT_TRUE(SSC_ReleaseDrive("\\\\srv\\rec"));  // nothing to release
    ASSERT_TRUE(SSC_ClaimDrive("\\\\srv\\rec"));
    EXPECT_TRUE(SSC_ReleaseDrive("\\\\srv\\rec"));
    EXPECT_FALSE(std::filesystem::exists(marker("usepc")));

    // An added folder is released on revert, a removed one claimed again.
    std::filesystem::create_directories(tmp_.path() / "shares" / "old");
    // The snapshot holds D and Y on "old", the session then has D and Z on "rec". The revert
    // compares these lists: "rec" is new and loses its marker, "old" is missing and gets one,
    // although it was never claimed before.
    SSC_Drives d;
    d.current = {{'D', 0, false, {}, {}, {}}, {'Y', 0, false, "\\\\srv\\old", "u", "p"}};
    d.SnapshotDrives();
    ASSERT_TRUE(SSC_ClaimDrive("\\\\srv\\rec"));
    d.current = {{'D', 0, false, {}, {}, {}}, {'Z', 0, false, "\\\\srv\\rec", "u", "p"}};
    d.RevertDriveMarkers();
    EXPECT_FALSE(std::filesystem::exists(marker("usepc")));
    EXPECT_EQ(read_text(tmp_.path() / "shares/old/Pelorin-DAZ/conf/usepc"), *address_);

    // A save releases dropped folders, whatever their place, keeping the others.
    ASSERT_TRUE(SSC_ClaimDrive("\\\\srv\\rec"));
    d.current = {{'Z', 0, false, "\\\\SRV\\REC", "u", "p"}};
    d.ReleaseDroppedDrives();
    EXPECT_TRUE(std::filesystem::exists(marker("usepc")));
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "shares/old/Pelorin-DAZ/conf/usepc"));
    // The snapshot has shrunk from two entries to one, matching the list just saved, so a later
    // comparison starts from there.
    EXPECT_EQ(d.snapshot.size(), 1u);
}

TEST_F(DrivesTest, ConnectionErrorsGiveTheirMessages) {
    int message = 0;
    EXPECT_TRUE(SSC_ConnectNetworkDrive("\\\\srv\\rec", "u", "p", &message));
    EXPECT_FALSE(SSC_ConnectNetworkDrive("\\\\srv\\absent", "u", "p", &message));
    EXPECT_EQ(message, kSscMsgNetPathNotFound);

    // What the connector answers, and the message the tool shows for it.
    struct Answering final : NetDriveConnector {
        explicit Answering(uint32_t c) : code(c) {}
        uint32_t connect(std::string_view, char, std::string_view, std::string_view) override { return code; }
        uint32_t disconnect(std::string_view, bool) override { return NVR_NET_OK; }
        uint32_t open_folder(std::string_view, std::string_view, std::string_view,
                             std::filesystem::path&) override {
            return code;
        }
        uint32_t code;
    };
    struct Case {
        uint32_t code;
        int message;  // 0: connected
    };
    // Two codes besides NVR_NET_OK count as connected. Only a bad path and a failed login have
    // messages of their own; the other failures here share kSscMsgMapFailed.
    const Case cases[] = {{NVR_NET_OK, 0},
                          {NVR_NET_ALREADY_ASSIGNED, 0},
                          {NVR_NET_SESSION_CREDENTIAL_CONFLICT, 0},
                          {NVR_NET_BAD_NETPATH, kSscMsgNetPathNotFound},
                          {NVR_NET_LOGON_FAILURE, kSscMsgLoginFailed},
                          {NVR_NET_ACCESS_DENIED, kSscMsgMapFailed},
                          {NVR_NET_BAD_NET_NAME, kSscMsgMapFailed}};
    for (const Case& c : cases) {
        nvr_SetNetDriveConnector(std::make_unique<Answering>(c.code));
        // Reset each round, so a message left by the previous code cannot pass for this one's.
        message = 0;
        EXPECT_EQ(SSC_ConnectNetworkDrive("\\\\srv\\rec", "u", "p", &message), c.message == 0) << c.code;
        EXPECT_EQ(message, c.message) << c.code;
    }
}

// The lock is held by a forked child, because the refusal must name another process. One pipe
// reports the child's result, the other keeps it blocked while it holds the lock.
TEST_F(DrivesTest, SecondInstanceIsRefusedUntilTheFirstDies) {
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SSC_InstanceLock lock;
        pid_t holder = 0;
        std::string error;
        const char ok = lock.Acquire(holder, error) ? '1' : '0';
        (void)!::write(from_child[1], &ok, 1);
        char c;
        (void)!::read(to_child[0], &c, 1);  // held until the parent says
        ::_exit(0);
    }
    char ok = 0;
    // Blocks until the child has tried for the lock, so the parent's own attempt cannot come
    // first.
    ASSERT_EQ(::read(from_child[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    SSC_InstanceLock second;
    pid_t holder = 0;
    std::string error;
    EXPECT_FALSE(second.Acquire(holder, error));
    EXPECT_EQ(holder, child);
    EXPECT_NE(error.find(std::to_string(child)), std::string::npos) << error;
    ::kill(child, SIGKILL);
    int status = 0;
    // SIGKILL leaves the child no chance to unlock. Waiting for it ensures that it is gone before
    // the same lock object tries again; without the wait that attempt could still meet a living
    // holder.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(second.Acquire(holder, error)) << error;
}
