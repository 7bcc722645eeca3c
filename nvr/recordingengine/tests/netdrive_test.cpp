// Network drives: marker claims and their whole-token comparison, release
// with "usepcdelete", the mapping steps through a connector, and the
// verifying connector's refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/storage/re_netdrive.h"
#include "platform/fs/drive.h"
#include "temp_root.h"

namespace {

// Records what the mapping asked for and answers as told.
class FakeConnector final : public NetDriveConnector {
  public:
    explicit FakeConnector(uint32_t answer, bool enabled = true) : answer_(answer), enabled_(enabled) {}
    bool enabled() const override { return enabled_; }
    uint32_t connect(std::string_view path, char letter, std::string_view user,
                     std::string_view pw) override {
        calls->push_back("connect " + std::string(path) + " " + (letter ? std::string(1, letter) : "-") +
                         " " + std::string(user) + " " + std::string(pw));
        return letter ? answer_ : RE_NET_OK;
    }
    uint32_t disconnect(std::string_view name, bool force) override {
        calls->push_back("disconnect " + std::string(name) + (force ? " force" : ""));
        if (*open_files_left > 0) {
            --*open_files_left;
            return RE_NET_OPEN_FILES;
        }
        return RE_NET_OK;
    }
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<int> open_files_left = std::make_shared<int>(0);

  private:
    uint32_t answer_;
    bool enabled_;
};

class NetDriveTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86",
                           500000, LOG_FLAG_APPEND, log_options_recording_engine()),
                  0);
        re_ClearDriveLetterMarks();
        address_ = re_PcAddressText();
        share_ = root_ / "share";
        std::filesystem::create_directories(share_);
    }
    void TearDown() override {
        re_NetDrivesClear();
        re_SetNetDriveConnector(nullptr);
        log_shutdown();
        TempRootTest::TearDown();
    }
    std::string log_text() { return slurp(daz() / "logs" / "capturedaemon_log_0.txt"); }
    std::filesystem::path marker(const char* name) { return share_ / "Pelorin-DAZ" / "conf" / name; }
    FakeConnector* use(uint32_t answer, bool enabled = true) {
        auto c = std::make_unique<FakeConnector>(answer, enabled);
        FakeConnector* raw = c.get();
        re_SetNetDriveConnector(std::move(c));
        return raw;
    }
    std::optional<std::string> address_;
    std::filesystem::path share_;
};

}  // namespace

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
    for (const auto& c : cases) EXPECT_EQ(re_MarkerNamesPc(c.content, c.address), c.match) << c.content;
}

TEST_F(NetDriveTest, ClaimCreatesMarkerAndKnowsItsOwnAndOthers) {
    if (!address_) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    const int fd = re_DriveClaim(share_);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(slurp(marker("usepc")), *address_);
    const int again = re_DriveClaim(share_);  // our own marker
    EXPECT_GE(again, 0);
    if (again >= 0) ::close(again);
    std::ofstream(marker("usepc"), std::ios::trunc) << *address_ << "0";  // a longer address of another PC
    EXPECT_EQ(re_DriveClaim(share_), -1);
}

TEST_F(NetDriveTest, ReleaseHonoursUsepcdelete) {
    std::filesystem::create_directories(marker("usepc").parent_path());
    std::ofstream(marker("usepc")) << "1";
    re_DriveRelease(share_, -1);
    EXPECT_TRUE(std::filesystem::exists(marker("usepc")));
    std::ofstream(marker("usepcdelete")) << "";
    re_DriveRelease(share_, -1);
    EXPECT_FALSE(std::filesystem::exists(marker("usepc")));
    EXPECT_FALSE(std::filesystem::exists(marker("usepcdelete")));
}

TEST_F(NetDriveTest, ConnectionErrorIsLoggedMarkedAndCancelled) {
    FakeConnector* c = use(RE_NET_BAD_NETPATH);
    const uint32_t errors = log_count_errors();
    EXPECT_EQ(re_MapNetworkDrive('z', "\\\\srv\\share", "user", "pw"), -1);
    EXPECT_NE(log_text().find("Map [Z:] drive to [\\\\srv\\share] : Map error occurred [error:53]\n"),
              std::string::npos)
        << log_text();
    EXPECT_EQ(log_count_errors(), errors + 1);
    EXPECT_TRUE(re_DriveLetterMarked('Z'));
    EXPECT_EQ(*c->calls,
              (std::vector<std::string>{"connect \\\\srv\\share - user pw",
                                        "connect \\\\srv\\share Z user pw", "disconnect Z: force"}));
    EXPECT_TRUE(re_MappedDrives().empty());
}

TEST_F(NetDriveTest, MappedDriveIsClaimedAndReleasedAtStop) {
    if (!address_) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    ASSERT_FALSE(platform::fs::map_drive('Z', share_));
    FakeConnector* c = use(RE_NET_ALREADY_ASSIGNED);  // counts as connected
    ASSERT_EQ(re_MapNetworkDrive('Z', "\\\\srv\\share", "u", "p"), 0);
    EXPECT_EQ(slurp(marker("usepc")), *address_);
    ASSERT_EQ(re_MappedDrives().size(), 1u);
    EXPECT_EQ(re_MappedDrives()[0].local_name, "Z:");
    EXPECT_FALSE(re_DriveLetterMarked('Z'));

    std::ofstream(marker("usepcdelete")) << "";
    *c->open_files_left = 2;  // the share is busy twice, then lets go
    c->calls->clear();
    re_NetDrivesRelease();
    EXPECT_FALSE(std::filesystem::exists(marker("usepc")));
    EXPECT_EQ(*c->calls, (std::vector<std::string>{"disconnect \\\\srv\\share", "disconnect \\\\srv\\share",
                                                   "disconnect \\\\srv\\share", "disconnect Z:"}));
    EXPECT_EQ(log_text().find("This network cut forcely"), std::string::npos);
    EXPECT_TRUE(re_MappedDrives().empty());
}

TEST_F(NetDriveTest, AnotherPcsMarkerGivesLockFileCheckError) {
    ASSERT_FALSE(platform::fs::map_drive('Y', share_));
    std::filesystem::create_directories(marker("usepc").parent_path());
    std::ofstream(marker("usepc")) << "ffffffff";
    FakeConnector* c = use(RE_NET_OK);
    EXPECT_EQ(re_MapNetworkDrive('Y', "\\\\srv\\share", "u", "p"), -1);
    EXPECT_NE(
        log_text().find("Map [Y:] drive to [\\\\srv\\share] : Map error occurred [Lock File Check Error]\n"),
        std::string::npos)
        << log_text();
    EXPECT_EQ(c->calls->back(), "disconnect Y: force");
    EXPECT_EQ(slurp(marker("usepc")), "ffffffff");  // the other PC's marker is left alone
}

TEST_F(NetDriveTest, DisabledConnectorMapsNothingAndLogsNothing) {
    FakeConnector* c = use(RE_NET_BAD_NETPATH, false);
    const uint32_t errors = log_count_errors();
    EXPECT_EQ(re_MapNetworkDrive('Z', "\\\\srv\\share", "u", "p"), 0);
    EXPECT_TRUE(c->calls->empty());
    EXPECT_EQ(log_count_errors(), errors);
    EXPECT_FALSE(re_DriveLetterMarked('Z'));
}

TEST_F(NetDriveTest, VerifyingConnectorWantsANetworkFileSystemAtTheLetter) {
    VerifyingConnector v;
    EXPECT_EQ(v.connect("\\\\srv\\share", 0, "", ""), RE_NET_OK);  // nothing to do without a letter
    EXPECT_EQ(v.connect("\\\\srv\\share", 'Q', "", ""), RE_NET_BAD_NETPATH);  // not mapped at all
    ASSERT_FALSE(platform::fs::map_drive('Q', share_));
    // A local folder is no mounted share: the drive is not taken as mapped.
    EXPECT_EQ(v.connect("\\\\srv\\share", 'Q', "", ""), RE_NET_BAD_DEV_TYPE);
    EXPECT_EQ(v.connect("\\\\srv\\share", '1', "", ""), RE_NET_BAD_DEV_TYPE);
}

TEST_F(NetDriveTest, CifsConnectorRefusesWhatIsNoShareWithoutMounting) {
    CifsConnector cifs;
    EXPECT_EQ(cifs.connect("srv/share", 'Q', "u", "p"), RE_NET_BAD_NET_NAME);
    EXPECT_EQ(cifs.connect("\\\\srv\\share", '7', "u", "p"), RE_NET_BAD_DEV_TYPE);
    EXPECT_EQ(cifs.connect("\\\\srv\\share", 0, "u", "p"), RE_NET_OK);  // nothing to do without a letter
    EXPECT_EQ(cifs.disconnect("\\\\srv\\share", false), RE_NET_OK);     // the mount goes with the letter
    // No credentials were left behind.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(daz() / "run", ec)) {
        EXPECT_EQ(e.path().string().find(".cred"), std::string::npos) << e.path();
    }
}
