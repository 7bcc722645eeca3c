// The application object's start-up and shutdown against a fake host: which
// road a command line and the settings take (offline, connect, cancel, a
// later copy, a restart), what the model holds afterwards, what the log
// says (never a password), the message box wrapper, and the restart that
// starts the new copy only after the settings are written and the lock is free.
#include "nvr/viewer/shell/canvas_ui_app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/shell/dde_server.h"
#include "nvr/viewer/shell/model_caches.h"
#include "platform/clock/clock.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"
#include "nvr/viewer/shell/tests/no_server_transport.h"

namespace {

namespace fs = std::filesystem;
using platform::text::utf16_to_utf8;
using platform::text::utf8_to_utf16;

// Runs CCanvasUIApp from InitInstance to its end against FakeHost, which answers with preset
// values and records its calls as texts in `events`, so that tests can check order as well as
// presence. The fixture points the environment at a temporary directory, where the settings, logs,
// caches and socket are then found. A test sets the host's answers first, starts the application,
// and ends it with Shutdown or by leaving a scope before it reads what shutdown writes. ReadFile
// gives an empty string for a file that cannot be opened, so a missing file shows up as a failed
// text search.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using cui_testing::NoServer;

// Stands in for the system around the application. The public fields are either answers a test
// sets before the call or records it reads afterwards; no real window, lock or process is
// involved.
class FakeHost final : public CUI_AppHost {
  public:
    explicit FakeHost(fs::path ini) : ini_(std::move(ini)) {}

    CUI_InstanceCheck CheckSingleInstance(bool restarting, const std::u16string& masked_line) override {
        // The restart flag becomes part of the event text, so a test can tell which way the check
        // was called.
        events.push_back(restarting ? "instance restarting" : "instance");
        instance_line = masked_line;
        // Another copy wins over lock_kept, which matters only when no other copy answers.
        if (other_copy) return CUI_InstanceCheck::kAnswered;
        return lock_kept ? CUI_InstanceCheck::kFirstWithoutLock : CUI_InstanceCheck::kFirst;
    }
    void ReleaseSingleInstance() override { events.push_back("release lock"); }
    void KeepSystemAwake() override { events.push_back("keep awake"); }
    CUI_ConnectOutcome RunConnectSequence(NVR_ConnectInfo& record, bool no_splash,
                                          std::vector<NVR_MasterServerEntry>& candidates) override {
        events.push_back("connect");
        // Copied before the name is filled in below, so connect_record shows what the application
        // passed in, not what the sequence returned.
        connect_record = record;
        connect_no_splash = no_splash;
        connect_candidates = candidates.size();
        // Written through the reference, as a server's answer would be; an empty connect_name
        // leaves the record's name as it was.
        if (!connect_name.empty()) record.name = connect_name;
        return outcome;
    }
    CUI_UserFileTransport& Transport() override { return transport_; }
    const platform::clock::Clock& Clock() override { return clock_; }
    bool CreateMainFrame() override {
        events.push_back("frame");
        return true;
    }
    void SetFrameTitle(const std::u16string& name) override {
        // An empty name leaves "title " with its trailing blank, which the expected lists must
        // contain.
        events.push_back("title " + utf16_to_utf8(name));
    }
    void ShowMainFrame(const CUI_FirstShow& show) override {
        events.push_back("show " + std::to_string(static_cast<int>(show.mode)));
    }
    void RestoreMainFrameIfMinimized() override { events.push_back("restore"); }
    bool PostFrameCommand(uint32_t command) override {
        events.push_back("post " + std::to_string(command));
        return true;
    }
    bool QueryCloseView() override { return view_may_close; }
    void QueueDetailsRequest(StorageServer& server) override {
        events.push_back("details " + utf16_to_utf8(server.GetHost()) + " " +
                         utf16_to_utf8(server.GetUser()));
    }
    bool StartProgramAgain(const std::vector<std::u16string>& arguments) override {
        events.push_back("start again");
        restart_arguments = arguments;
        // Read at the moment of the restart: a later read could not show whether the settings were
        // written before the new copy started.
        ini_at_restart = ReadFile(ini_);
        return true;
    }

    // Calls in the order they came; methods that only answer, such as QueryCloseView and
    // Transport, add nothing.
    std::vector<std::string> events;
    bool other_copy = false;
    bool lock_kept = false;  // a restart's old copy kept the lock past the wait
    bool view_may_close = true;
    // As the cases of TheConnectSequenceDecidesTheRoad show, the first value lets the start go on,
    // the second gives a storage server, and the third makes an administrator only together with
    // the second.
    CUI_ConnectOutcome outcome{true, true, true};
    std::u16string connect_name;
    std::u16string instance_line;
    NVR_ConnectInfo connect_record;
    bool connect_no_splash = false;
    size_t connect_candidates = 0;
    std::vector<std::u16string> restart_arguments;
    std::string ini_at_restart;

  private:
    fs::path ini_;
    NoServer transport_;
    platform::clock::FakeClock clock_;
};

// Gives each test its own directory, environment, recorded message boxes and host.
class CanvasUIAppTest : public ::testing::Test {
  protected:
    // host_ can take its path from root_ because members are built in declaration order and root_
    // comes first.
    CanvasUIAppTest() : host_(root_.path() / "operatorconsole.ini") {}
    void SetUp() override { platform::ui::set_ui_services(&ui_); }
    // The services are a global pointer to ui_, so it must be cleared before ui_ is destroyed. An
    // application declared in a test body is already gone by then.
    void TearDown() override { platform::ui::set_ui_services(nullptr); }

    void WriteIni(const std::string& text) { std::ofstream(root_.path() / "operatorconsole.ini") << text; }
    // Joins all files of the log directory. With the error code a missing directory gives an empty
    // string instead of an exception, which ALaterCopyEndsSilentlyWithoutALog relies on.
    std::string Log() const {
        std::string all;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root_.path() / "logs", ec))
            all += ReadFile(entry.path());
        return all;
    }
    bool HasEvent(const std::string& event) const {
        return std::find(host_.events.begin(), host_.events.end(), event) != host_.events.end();
    }
    // A missing event gets the size of the list, so an "a before b" comparison fails when a never
    // happened.
    size_t IndexOf(const std::string& event) const {
        return std::find(host_.events.begin(), host_.events.end(), event) - host_.events.begin();
    }

    // Must stay ahead of the members below: they read its path when built, and the environment is
    // restored before the directory goes away.
    platform::testing::TempDir root_;
    platform::testing::ScopedEnv env_{"HALVI_VIEWER_ROOT", root_.path().c_str()};
    // Fixes the locale so that results do not depend on the machine's own.
    platform::testing::ScopedEnv lang_{"LC_ALL", "C"};
    platform::testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", root_.path().c_str()};
    platform::ui::RecordingUiServices ui_;
    FakeHost host_;
};

// The inner scope destroys the application without a call to Shutdown, so the checks after it
// cover what the destructor alone leaves behind.
TEST_F(CanvasUIAppTest, AnOfflineStartOpensTheLogShowsTheFrameAndWritesTheSettingsAtTheEnd) {
    {
        CCanvasUIApp app(host_);
        EXPECT_EQ(GetCanvasUIApp(), &app);
        // "nohost" selects the offline road, and a width alone is enough for the kSized show mode
        // expected below.
        ASSERT_TRUE(app.InitInstance(u"-h=nohost -l=4 -winsize_w=800"));
        EXPECT_FALSE(app.UsesStorageServer());
        EXPECT_FALSE(app.IsAdministrator());
        EXPECT_FALSE(HasEvent("connect"));
        const std::vector<std::string> expected = {"instance", "keep awake", "frame", "title ",
                                                   "show " + std::to_string(int(CUI_ShowMode::kSized))};
        // Compares the whole list, so an extra or reordered host call fails too.
        EXPECT_EQ(host_.events, expected);
        // The offline caches: a fresh model without a storage server, default layouts.
        ASSERT_NE(theCanvasSystem, nullptr);
        EXPECT_EQ(theCanvasSystem->GetConfigSystem()->GetStorageServers().size(), 0u);
        EXPECT_EQ(app.Caches()->PathOf(CUI_ModelCaches::kConfig),
                  root_.path().string() + "/config_local.cui");
        EXPECT_FALSE(theCanvasSystem->GetSharedLayouts()->GetItems().empty());
        EXPECT_FALSE(theCanvasSystem->GetPersonalLayouts()->GetItems().empty());
        // Changed only after the start, so finding it in the file later proves that the settings
        // were written at the end.
        app.Settings().ShowStatusbar.store(1);
        // The outside interface listens once the frame is shown.
        ASSERT_NE(app.DdeServer(), nullptr);
        EXPECT_TRUE(IsDdeServerActive());
        // The socket lands under root_ because the fixture sets XDG_RUNTIME_DIR to it.
        EXPECT_TRUE(fs::is_socket(root_.path() / "halvi" / "OPERATORCONSOLE.sock"));
    }
    // ... and leaves no socket behind.
    EXPECT_FALSE(IsDdeServerActive());
    EXPECT_FALSE(fs::exists(root_.path() / "halvi" / "OPERATORCONSOLE.sock"));
    EXPECT_EQ(GetCanvasUIApp(), nullptr);
    EXPECT_EQ(theCanvasSystem, nullptr);
    const std::string log = Log();
    EXPECT_NE(log.find("CCanvasUIApp::InitInstance() Start up OperatorConsole!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("CCanvasUIApp::~CCanvasUIApp() Application closed\n"), std::string::npos) << log;
    const std::string ini = ReadFile(root_.path() / "operatorconsole.ini");
    EXPECT_NE(ini.find("ShowStatusbar=1"), std::string::npos) << ini;
    EXPECT_FALSE(HasEvent("start again"));
    EXPECT_TRUE(HasEvent("release lock"));
}

// Follows one login through the host's instance check, the connect record, the model and the log:
// the connect record and the model need the real password, the other two must not have it.
TEST_F(CanvasUIAppTest, AHostOnTheCommandLineConnectsWithItsLoginWhichNeverReachesTheLog) {
    host_.outcome = {true, true, true};
    CCanvasUIApp app(host_);
    ASSERT_TRUE(app.InitInstance(u"-h=srv -p=8080 -u=op -pw=Secret9 -nosplash=1 -l=4"));
    // The host gets the line already masked; everything but the password's value is unchanged.
    EXPECT_EQ(utf16_to_utf8(host_.instance_line), "-h=srv -p=8080 -u=op -pw=**** -nosplash=1 -l=4");
    EXPECT_EQ(host_.connect_record.host, u"srv");
    EXPECT_EQ(host_.connect_record.port, u"8080");
    EXPECT_EQ(host_.connect_record.user, u"op");
    EXPECT_EQ(host_.connect_record.password, u"Secret9");
    EXPECT_TRUE(host_.connect_no_splash);
    EXPECT_EQ(host_.connect_candidates, 1u);  // the local candidate
    EXPECT_TRUE(app.UsesStorageServer());
    EXPECT_TRUE(app.IsAdministrator());
    // No model came down: one storage server at "localhost" with the login,
    // asked for its details after the frame shows; the title names the host.
    ASSERT_EQ(theCanvasSystem->GetConfigSystem()->GetStorageServers().size(), 1u);
    EXPECT_LT(IndexOf("show " + std::to_string(int(CUI_ShowMode::kMaximized))),
              IndexOf("details localhost op"));
    // connect_name is empty here, so the record keeps no server name and the title falls back to
    // the host.
    EXPECT_TRUE(HasEvent("title srv"));
    EXPECT_EQ(theCanvasSystem->GetConfigSystem()->GetStorageServers()[0]->GetPassword(), u"Secret9");
    EXPECT_EQ(VSP_Mgr::vm_GetInstance()->vm_GetMasterHost(), u"srv");
    EXPECT_EQ(VSP_Mgr::vm_GetInstance()->vm_GetMasterPort(), u"8080");
    // Ends the application while the object is still in scope, so the search below also covers
    // what shutdown logs.
    app.Shutdown();
    const std::string log = Log();
    // Shows that the command line did reach the log; without this, the absence of the password
    // would also hold for an empty log.
    EXPECT_NE(log.find("-pw=****"), std::string::npos) << log;
    EXPECT_EQ(log.find("Secret9"), std::string::npos) << log;
}

// One start per row: the outcome the host returns, then what the application must make of it. The
// rows differ in the outcome alone; the command line and the offered name stay the same.
TEST_F(CanvasUIAppTest, TheConnectSequenceDecidesTheRoad) {
    struct Case {
        const char* name;
        CUI_ConnectOutcome outcome;
        bool started;
        bool uses;
        bool administrator;
        const char* title;
    } cases[] = {
        {"cancelled", {false, false, false}, false, false, false, nullptr},
        {"without a server", {true, false, true}, true, false, false, "title "},
        {"operator", {true, true, false}, true, true, false, "title Depot"},
    };
    for (const Case& c : cases) {
        // A fresh host per row keeps events from mixing. It is declared before the application, so
        // it outlives it, and each application ends before the next row starts one.
        FakeHost host(root_.path() / "operatorconsole.ini");
        host.outcome = c.outcome;
        host.connect_name = u"Depot";
        CCanvasUIApp app(host);
        EXPECT_EQ(app.InitInstance(u"-h=srv"), c.started) << c.name;
        const bool framed = std::find(host.events.begin(), host.events.end(), "frame") != host.events.end();
        EXPECT_EQ(framed, c.started) << c.name;
        // Skips the checks that need a started application; the cancelled row has a null title,
        // which must not be compared with a string.
        if (!c.started) continue;
        EXPECT_EQ(app.UsesStorageServer(), c.uses) << c.name;
        EXPECT_EQ(app.IsAdministrator(), c.administrator) << c.name;
        // Without a server the expected title is empty although the host offered "Depot": the name
        // is used only when there is a server.
        EXPECT_NE(std::find(host.events.begin(), host.events.end(), c.title), host.events.end()) << c.name;
    }
}

TEST_F(CanvasUIAppTest, SettingsWithoutAHostStartOfflineWithoutAnyDialog) {
    // No selection dialog and no host name: the settings alone must lead to the offline start.
    WriteIni("[Storage Server]\r\nSelectStorageServer=0\r\nHostname=\r\n");
    CCanvasUIApp app(host_);
    ASSERT_TRUE(app.InitInstance(u""));
    EXPECT_FALSE(app.UsesStorageServer());
    EXPECT_FALSE(HasEvent("connect"));
    EXPECT_TRUE(ui_.boxes().empty());
}

// The settings are the ones that start offline without a dialog in the test above, so the connect
// call here comes from -appstart alone.
TEST_F(CanvasUIAppTest, ARestartWaitsForTheLockAndShowsTheConnectDialogAgain) {
    WriteIni("[Storage Server]\r\nSelectStorageServer=0\r\nHostname=\r\n");
    // Go on, but without a server.
    host_.outcome = {true, false, false};
    CCanvasUIApp app(host_);
    ASSERT_TRUE(app.InitInstance(u"-appstart=4242"));
    EXPECT_EQ(host_.events.front(), "instance restarting");
    EXPECT_TRUE(HasEvent("connect"));      // selection mode 1 after a restart
    // InitInstance takes the restart mark from the command line only for this start; left set, it
    // would ask for another restart at the end.
    EXPECT_FALSE(app.RestartRequested());  // read once
}

// The old copy kept the lock past the restart's wait: the restart runs all the same and says so.
TEST_F(CanvasUIAppTest, ARestartWhoseOldCopyKeptTheLockRunsAndSaysSo) {
    WriteIni("[Storage Server]\r\nSelectStorageServer=0\r\nHostname=\r\n");
    host_.outcome = {true, false, false};
    host_.lock_kept = true;
    {
        CCanvasUIApp app(host_);
        // The level is raised with -l=2, and the scope ends the application before the log is
        // read.
        ASSERT_TRUE(app.InitInstance(u"-appstart=4242 -l=2"));
        EXPECT_TRUE(HasEvent("frame"));
    }
    const std::string log = Log();
    EXPECT_NE(log.find("still holds the single-instance lock; this copy runs without it"), std::string::npos) << log;
}

TEST_F(CanvasUIAppTest, ALaterCopyEndsSilentlyWithoutALog) {
    host_.other_copy = true;
    CCanvasUIApp app(host_);
    // Asks for a detailed log on purpose: even so, none may be written once the other copy has
    // answered.
    EXPECT_FALSE(app.InitInstance(u"-l=4"));
    app.Shutdown();
    // The exact list shows that a refused start goes no further than the check, and that Shutdown
    // releases the lock even after InitInstance returned false.
    EXPECT_EQ(host_.events, (std::vector<std::string>{"instance", "release lock"}));
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(ui_.boxes().empty());
}

// The order under test is settings, lock, new copy. The new copy reads the same file and needs the
// same lock, so starting it earlier would give it old settings or make it wait.
TEST_F(CanvasUIAppTest, ChangeMasterServerStartsTheNewCopyAfterTheSettingsAreWrittenAndTheLockIsFree) {
    CCanvasUIApp app(host_);
    ASSERT_TRUE(app.InitInstance(u"-h=nohost"));
    app.OnChangeMasterServer();
    EXPECT_TRUE(HasEvent("post 57665"));
    // Set after the change was requested, so the restart can see it only if the file is written
    // during shutdown.
    app.Settings().ShowStatusbar.store(1);
    app.Shutdown();
    // Asserted first, because a missing event would get the end index and pass the comparison
    // below.
    ASSERT_TRUE(HasEvent("start again"));
    EXPECT_LT(IndexOf("release lock"), IndexOf("start again"));
    EXPECT_NE(host_.ini_at_restart.find("ShowStatusbar=1"), std::string::npos) << host_.ini_at_restart;
    ASSERT_EQ(host_.restart_arguments.size(), 1u);
    // The argument carries this process's id: process 4242 passes "-appstart=4242".
    EXPECT_EQ(utf16_to_utf8(host_.restart_arguments[0]), "-appstart=" + std::to_string(::getpid()));
}

// A refused close must drop the restart for good, not merely put it off.
TEST_F(CanvasUIAppTest, ACancelledCloseQuestionCancelsTheRestart) {
    CCanvasUIApp app(host_);
    ASSERT_TRUE(app.InitInstance(u"-h=nohost"));
    app.OnChangeMasterServer();
    host_.view_may_close = false;
    EXPECT_FALSE(app.SaveAllModified());
    EXPECT_FALSE(app.RestartRequested());
    host_.view_may_close = true;
    // The second close is allowed, yet no new copy may start: the request was dropped by the
    // refusal, and allowing the close does not bring it back.
    EXPECT_TRUE(app.SaveAllModified());
    app.Shutdown();
    EXPECT_FALSE(HasEvent("start again"));
}

TEST_F(CanvasUIAppTest, MessageBoxesCarryTheApplicationNameAndAnIconForThePlainTypes) {
    namespace ui = platform::ui;
    CCanvasUIApp app(host_);
    // A type without an icon gets the warning icon if its buttons are OK, yes/no or yes/no/cancel.
    // Retry/cancel stays bare, a given icon is kept, and other bits such as MB_DEFBUTTON2 pass
    // through.
    struct Case {
        uint32_t type;
        uint32_t shown;
    } cases[] = {
        {ui::MB_OK, ui::MB_OK | ui::MB_ICONWARNING},
        {ui::MB_YESNO, ui::MB_YESNO | ui::MB_ICONWARNING},
        {ui::MB_YESNOCANCEL | ui::MB_DEFBUTTON2, ui::MB_YESNOCANCEL | ui::MB_DEFBUTTON2 | ui::MB_ICONWARNING},
        {ui::MB_RETRYCANCEL, ui::MB_RETRYCANCEL},
        {ui::MB_OK | ui::MB_ICONINFORMATION, ui::MB_OK | ui::MB_ICONINFORMATION},
    };
    // Queued before the box is shown; the wrapper must hand this answer back unchanged.
    ui_.answer_next(ui::IDNO);
    EXPECT_EQ(app.ShowMainWindowMessageBox(u"Sure?", ui::MB_YESNO), ui::IDNO);
    EXPECT_TRUE(HasEvent("restore"));
    for (const Case& c : cases) app.ShowMessageBox(nullptr, u"text", c.type, 7);
    const auto boxes = ui_.boxes();
    // The question above was recorded first, so the table's boxes start at index 1.
    ASSERT_EQ(boxes.size(), 1 + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(boxes[i + 1].style, cases[i].shown) << i;
        EXPECT_EQ(boxes[i + 1].caption, kCanvasUIAppName);
        EXPECT_EQ(boxes[i + 1].help_id, 7u);
    }
}

}  // namespace
