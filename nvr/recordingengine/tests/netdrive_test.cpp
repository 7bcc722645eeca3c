// Network drives of the engine: the mapping steps through a connector, the
// claim of a mapped drive and its release at stop.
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
    // The answer applies only to connects that name a drive letter. The fake maps nothing, so a
    // test that needs a working letter calls platform::fs::map_drive itself.
    explicit FakeConnector(uint32_t answer, bool enabled = true) : answer_(answer), enabled_(enabled) {}
    bool enabled() const override { return enabled_; }
    uint32_t connect(std::string_view path, char letter, std::string_view user,
                     std::string_view pw) override {
        // Each call becomes one line of text, with "-" where no letter was given, so that tests
        // can compare content and order in one step.
        calls->push_back("connect " + std::string(path) + " " + (letter ? std::string(1, letter) : "-") +
                         " " + std::string(user) + " " + std::string(pw));
        // A connect without a letter succeeds whatever answer was set, which lets the mapping
        // reach its second step, where the answer takes effect.
        return letter ? answer_ : NVR_NET_OK;
    }
    uint32_t disconnect(std::string_view name, bool force) override {
        calls->push_back("disconnect " + std::string(name) + (force ? " force" : ""));
        // Counts down once per refused call: with 2 the first two disconnects report open files
        // and the third succeeds. The force flag makes no difference here.
        if (*open_files_left > 0) {
            --*open_files_left;
            return NVR_NET_OPEN_FILES;
        }
        return NVR_NET_OK;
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
        // Marks outlive a test, and one left on Z would break the checks that the letter is
        // unmarked.
        re_ClearDriveLetterMarks();
        // Stays empty on a machine without a usable address, and the claim test is then skipped.
        address_ = nvr_PcAddressText();
        share_ = root_ / "share";
        std::filesystem::create_directories(share_);
    }
    void TearDown() override {
        re_NetDrivesClear();
        nvr_SetNetDriveConnector(nullptr);
        log_shutdown();
        TempRootTest::TearDown();
    }
    std::string log_text() { return slurp(daz() / "logs" / "capturedaemon_log_0.txt"); }
    std::filesystem::path marker(const char* name) { return share_ / "Pelorin-DAZ" / "conf" / name; }
    FakeConnector* use(uint32_t answer, bool enabled = true) {
        // Ownership goes to the engine. The returned pointer is good only until the next
        // nvr_SetNetDriveConnector call, which at the latest is the one in TearDown.
        auto c = std::make_unique<FakeConnector>(answer, enabled);
        FakeConnector* raw = c.get();
        nvr_SetNetDriveConnector(std::move(c));
        return raw;
    }
    std::optional<std::string> address_;
    std::filesystem::path share_;
};

}  // namespace

TEST_F(NetDriveTest, ConnectionErrorIsLoggedMarkedAndCancelled) {
    FakeConnector* c = use(NVR_NET_BAD_NETPATH);
    // Compared as a difference, so errors counted earlier do not matter.
    const uint32_t errors = log_count_errors();
    // The letter is passed in lower case, while the log, the mark and the connector calls must all
    // show Z.
    EXPECT_EQ(re_MapNetworkDrive('z', "\\\\srv\\share", "user", "pw"), -1);
    EXPECT_NE(log_text().find("Map [Z:] drive to [\\\\srv\\share] : Map error occurred [error:53]\n"),
              std::string::npos)
        << log_text();
    EXPECT_EQ(log_count_errors(), errors + 1);
    EXPECT_TRUE(re_DriveLetterMarked('Z'));
    // First a connect without a letter, then the one for Z that fails, then a forced disconnect
    // that clears up even though Z was never connected.
    EXPECT_EQ(*c->calls,
              (std::vector<std::string>{"connect \\\\srv\\share - user pw",
                                        "connect \\\\srv\\share Z user pw", "disconnect Z: force"}));
    EXPECT_TRUE(re_MappedDrives().empty());
}

TEST_F(NetDriveTest, MappedDriveIsClaimedAndReleasedAtStop) {
    if (!address_) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    // Makes Z lead to share_, since the claim is written as a file on the mapped drive and the
    // fake connector provides none.
    ASSERT_FALSE(platform::fs::map_drive('Z', share_));
    FakeConnector* c = use(NVR_NET_ALREADY_ASSIGNED);  // counts as connected
    ASSERT_EQ(re_MapNetworkDrive('Z', "\\\\srv\\share", "u", "p"), 0);
    EXPECT_EQ(slurp(marker("usepc")), *address_);
    ASSERT_EQ(re_MappedDrives().size(), 1u);
    EXPECT_EQ(re_MappedDrives()[0].local_name, "Z:");
    EXPECT_FALSE(re_DriveLetterMarked('Z'));

    // The temporary stream closes at the end of the statement, so the empty file is on disk before
    // the release starts.
    std::ofstream(marker("usepcdelete")) << "";
    *c->open_files_left = 2;  // the share is busy twice, then lets go
    // Drops the connect calls, leaving the release alone to be compared.
    c->calls->clear();
    re_NetDrivesRelease();
    EXPECT_FALSE(std::filesystem::exists(marker("usepc")));
    // With the counter at 2 the share is tried three times by path: busy, busy, released. The
    // letter follows last, and no call needed force, which is why the log line about a forced cut
    // must be absent.
    EXPECT_EQ(*c->calls, (std::vector<std::string>{"disconnect \\\\srv\\share", "disconnect \\\\srv\\share",
                                                   "disconnect \\\\srv\\share", "disconnect Z:"}));
    EXPECT_EQ(log_text().find("This network cut forcely"), std::string::npos);
    EXPECT_TRUE(re_MappedDrives().empty());
}

TEST_F(NetDriveTest, AnotherPcsMarkerGivesLockFileCheckError) {
    ASSERT_FALSE(platform::fs::map_drive('Y', share_));
    // An output stream creates a file but not its folders.
    std::filesystem::create_directories(marker("usepc").parent_path());
    std::ofstream(marker("usepc")) << "ffffffff";
    // The connect itself succeeds, so the -1 can come only from the foreign marker.
    FakeConnector* c = use(NVR_NET_OK);
    EXPECT_EQ(re_MapNetworkDrive('Y', "\\\\srv\\share", "u", "p"), -1);
    EXPECT_NE(
        log_text().find("Map [Y:] drive to [\\\\srv\\share] : Map error occurred [Lock File Check Error]\n"),
        std::string::npos)
        << log_text();
    // The connection had already been made when the marker was read, so it has to be undone as the
    // last step.
    EXPECT_EQ(c->calls->back(), "disconnect Y: force");
    EXPECT_EQ(slurp(marker("usepc")), "ffffffff");  // the other PC's marker is left alone
}

TEST_F(NetDriveTest, DisabledConnectorMapsNothingAndLogsNothing) {
    // The answer is an error on purpose: if the connector were asked after all, the result, the
    // error count and the mark would show it.
    FakeConnector* c = use(NVR_NET_BAD_NETPATH, false);
    const uint32_t errors = log_count_errors();
    // 0 here means that nothing went wrong, not that a drive was mapped.
    EXPECT_EQ(re_MapNetworkDrive('Z', "\\\\srv\\share", "u", "p"), 0);
    EXPECT_TRUE(c->calls->empty());
    EXPECT_EQ(log_count_errors(), errors);
    EXPECT_FALSE(re_DriveLetterMarked('Z'));
}
