// The start-up's pure decisions: selection mode and the storage-server flag,
// the master record's sources, the first show, the title's server name, the
// message box icon, the restart flag's writers; the instance lock between
// two holders.
#include "nvr/viewer/shell/startup_rules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/login/master_ss_connect.h"
#include "nvr/viewer/shell/command_line.h"
#include "nvr/viewer/shell/instance_lock.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"
#include "platform/testing/utf_text.h"

namespace {

using platform::testing::narrow;

// Each test gets its own settings object over an ini path in a new temporary folder, so the rows
// below start from no stored settings of the user.
class StartupRules : public ::testing::Test {
  protected:
    // Must stay declared before settings_: members are built in declaration order and destroyed in
    // reverse, so the folder is there when settings_ takes its path from it and is still there
    // when settings_ goes.
    platform::testing::TempDir tmp_;
    nvr_ClientSettings settings_{tmp_.file("operatorconsole.ini"), {}};
};

// Each row runs the start-up decisions in order: selection mode first, then the storage-server
// flag and the record, which both take that mode. In mode 0 the command line's host wins over the
// settings' host: "ss.example" with "-h=other -u=op" gives "other" and "op". In mode 1 the
// settings' host is not copied, yet "-h=nohost" still reaches the record and turns the flag off.
TEST_F(StartupRules, StorageServerFlagAndMasterRecord) {
    const struct {
        const char* name;
        bool restarting;
        int32_t select;
        const char16_t* hostname;
        const char16_t* line;
        int32_t mode;
        bool uses;
        const char* host;  // the record's host and user after filling
        const char* user;
    } cases[] = {
        {"mode 0, no host anywhere: offline", false, 0, u"", u"", 0, false, "", ""},
        {"mode 0 takes the settings' host", false, 0, u"ss.example", u"", 0, true, "ss.example", ""},
        {"-h= overrides the settings", false, 0, u"ss.example", u"-h=other -u=op -pw=x", 0, true, "other",
         "op"},
        {"mode 0, no hostname but -h=", false, 0, u"", u"-h=other", 0, true, "other", ""},
        {"mode 1 leaves the address to the dialog", false, 1, u"ss.example", u"", 1, true, "", ""},
        {"a restart forces mode 1", true, 0, u"", u"-appstart=7", 1, true, "", ""},
        {"nohost ends storage-server use in mode 1 too", false, 1, u"ss.example", u"-h=nohost", 1, false,
         "nohost", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // settings_ is shared by all rows, so each row sets these fields again; one left out would
        // carry over from the row before.
        settings_.SelectStorageServer = c.select;
        settings_.Hostname.Set(c.hostname);
        settings_.Port.Set(u"81");
        CUI_CommandLine options;
        ParseCommandLine(c.line, options, nullptr);
        // The restart is passed as its own argument and not read from the parsed options, so a
        // restart row has to set the bool as well as "-appstart=".
        const int32_t mode = CUI_SelectionMode(c.restarting, settings_);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(CUI_UsesStorageServer(mode, settings_, options), c.uses);
        // A new record for each row: an empty host expected in mode 1 could otherwise be hidden by
        // the host of an earlier row.
        NVR_ConnectInfo record;
        CUI_FillMasterRecord(mode, settings_, options, record);
        EXPECT_EQ(narrow(record.host), c.host);
        EXPECT_EQ(narrow(record.user), c.user);
    }
}

// Hiding comes before any size, and one positive dimension is enough for kSized, the other staying
// 0: "-winsize_h=600" gives 0 x 600. A negative width counts as not given, so -20 ends as
// maximized with width 0. Full screen is reported beside the mode and does not change it.
TEST(StartupChoices, FirstShow) {
    const struct {
        const char16_t* line;
        CUI_ShowMode mode;
        int32_t width, height;
        bool full_screen;
    } cases[] = {
        {u"", CUI_ShowMode::kMaximized, 0, 0, false},
        {u"-hide=1 -winsize_w=800", CUI_ShowMode::kHidden, 0, 0, false},
        {u"-winsize_w=800 -winsize_h=600", CUI_ShowMode::kSized, 800, 600, false},
        {u"-winsize_h=600 -fullscreenmode=1", CUI_ShowMode::kSized, 0, 600, true},
        {u"-winsize_w=-20 -fullscreenmode=1", CUI_ShowMode::kMaximized, 0, 0, true},
    };
    for (const auto& c : cases) {
        CUI_CommandLine options;
        ParseCommandLine(c.line, options, nullptr);
        const CUI_FirstShow show = CUI_ChooseFirstShow(options);
        EXPECT_EQ(show.mode, c.mode) << narrow(c.line);
        EXPECT_EQ(show.width, c.width) << narrow(c.line);
        EXPECT_EQ(show.height, c.height) << narrow(c.line);
        EXPECT_EQ(show.full_screen, c.full_screen) << narrow(c.line);
    }
}

// The same record is filled step by step: the host stands in while the name is empty, and the name
// replaces it once set. With false the result is empty although both are set.
TEST(StartupChoices, TitleServerName) {
    NVR_ConnectInfo master;
    master.host = u"10.0.0.5";
    EXPECT_EQ(narrow(CUI_TitleServerName(true, master)), "10.0.0.5");
    master.name = u"Main office";
    EXPECT_EQ(narrow(CUI_TitleServerName(true, master)), "Main office");
    EXPECT_EQ(narrow(CUI_TitleServerName(false, master)), "");
}

// The exclamation icon is added for four button sets only, and only when the type carries no icon
// yet. The button set has to be told apart from the other bits: a comparison of the whole value
// would miss the row with 0x100.
TEST(StartupChoices, MessageBoxIcon) {
    const struct {
        uint32_t type, shown;
    } cases[] = {
        {CUI_MB_OK, CUI_MB_OK | CUI_MB_ICONEXCLAMATION},
        {CUI_MB_OKCANCEL, CUI_MB_OKCANCEL | CUI_MB_ICONEXCLAMATION},
        {CUI_MB_YESNOCANCEL, CUI_MB_YESNOCANCEL | CUI_MB_ICONEXCLAMATION},
        {CUI_MB_YESNO, CUI_MB_YESNO | CUI_MB_ICONEXCLAMATION},
        {CUI_MB_YESNO | 0x100, CUI_MB_YESNO | 0x100 | CUI_MB_ICONEXCLAMATION},  // default button kept
        {CUI_MB_ABORTRETRYIGNORE, CUI_MB_ABORTRETRYIGNORE},
        {CUI_MB_RETRYCANCEL, CUI_MB_RETRYCANCEL},
        {CUI_MB_YESNO | 0x20, CUI_MB_YESNO | 0x20},  // an icon given stays
        {CUI_MB_OK | 0x10, CUI_MB_OK | 0x10},
    };
    for (const auto& c : cases) EXPECT_EQ(CUI_MessageBoxType(c.type), c.shown) << c.type;
}

// One flag goes through all the steps, so their order matters: each expectation rests on the state
// the previous call left.
TEST(StartupChoices, RestartFlagWriters) {
    CUI_RestartFlag flag;
    CUI_CommandLine options;
    ParseCommandLine(u"-appstart=1234", options, nullptr);
    flag.SetFromCommandLine(options);
    EXPECT_TRUE(flag.TakeAtStartUp());  // read once ...
    EXPECT_FALSE(flag.IsSet());         // ... and cleared, so this run ends without a restart
    flag.OnChangeMasterServer();
    EXPECT_TRUE(flag.IsSet());
    flag.OnCloseRefused();  // the save question was cancelled: no restart later
    EXPECT_FALSE(flag.IsSet());
    // A refused close only clears the flag; a later change of the master server must be able to
    // set it again.
    flag.OnChangeMasterServer();
    EXPECT_TRUE(flag.IsSet());
}

// Both holders live in one process, so the lock has to exclude by object. A lock owned by the
// whole process, such as a POSIX fcntl record lock, would let the second one in.
TEST(InstanceLock, OneHolderAtATimeAndABoundedWait) {
    platform::testing::TempDir runtime;
    // Set before the first Acquire, so that the lock is made under the temporary folder and does
    // not meet a viewer running in the user's own session.
    platform::testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    EXPECT_EQ(CUI_InstanceLock::Folder(), runtime.path().string() + "/halvi/");
    CUI_InstanceLock first, second;
    ASSERT_TRUE(first.Acquire(std::chrono::milliseconds(0)));
    std::string error;
    EXPECT_FALSE(second.Acquire(std::chrono::milliseconds(0), &error));
    EXPECT_FALSE(error.empty());

    std::atomic<bool> got{false};
    // The waiter may try before or after the release below; both orders must end with the lock
    // taken. The 60 seconds are only an upper bound for a loaded machine.
    std::thread waiter([&] { got = second.Acquire(std::chrono::seconds(60)); });
    first.Release();
    // Joined before got is read and before first tries again, so the lock has surely changed hands
    // by then.
    waiter.join();
    EXPECT_TRUE(got.load());
    // The thread that took the lock has ended, but second still holds it: ownership goes with the
    // object, not with the thread.
    EXPECT_FALSE(first.Acquire(std::chrono::milliseconds(0)));
}

}  // namespace
