// The save cycle and the Exit decision with scripted answers: the restart
// questions and their order, a failed save that asks again, the values the
// tool only shows written back as read (checked by xmllint and Python), and
// the end of the wait for a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "nvr/depotsetup/logic/ssc_main_controller.h"
#include "nvr/depotsetup/logic/ssc_strings.h"
#include "platform/service/control.h"
#include "platform/service/service_backend.h"
#include "platform/sync/object_name.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using platform::ui::IDCANCEL;
using platform::ui::IDNO;
using platform::ui::IDYES;

// Drives SSC_MainController from Start to Apply or Exit as the window would, with the answers to
// its questions queued beforehand. The fake host counts the callbacks, the recording UI keeps the
// boxes shown, and the tests compare both with the files left in conf/. The UI services and the
// user write fault are set outside the fixture object, so TearDown must reset them. The final test
// needs none of this and checks the restart wait as a function of its arguments.
class FakeHost : public SSC_SaveHost {
  public:
    void ReadControls() override { ++reads; }
    void Focus(SSC_Field f) override { focus = f; }
    void PagesSaved() override { ++saved; }
    // Only counted: no engine is restarted by these tests.
    void BeginRestart() override { ++restarts; }
    int reads = 0, saved = 0, restarts = 0;
    SSC_Field focus = SSC_Field::None;
};

class SaveCycleTest : public platform::testing::TempDazRootTest {
  protected:
    // The base class goes first, since conf() lies under its temporary root.
    void SetUp() override {
        platform::testing::TempDazRootTest::SetUp();
        std::filesystem::create_directories(conf());
        platform::ui::set_ui_services(&ui_);
    }
    // The services pointer is withdrawn while ui_ still exists. The fault is cleared here too,
    // because a failed ASSERT leaves a test early and would otherwise hand the fault on to the
    // next one.
    void TearDown() override {
        platform::ui::set_ui_services(nullptr);
        SSC_SetUserWriteFault(nullptr);
        platform::testing::TempDazRootTest::TearDown();
    }
    std::filesystem::path conf() const { return tmp_.path() / "conf"; }
    void write_config(const std::string& general) {
        // Binary mode keeps the CR LF as written. The lines in `general` must bring their own.
        std::ofstream(conf() / "re.cfg", std::ios::binary)
            << "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n"
            << general << "</GENERAL>\r\n</DAZ>\r\n";
    }
    // The message ids of the boxes shown so far, by their texts.
    std::vector<int> box_ids() const {
        std::vector<int> ids;
        for (const auto& b : ui_.boxes()) {
            int id = 0;
            // A text with a number insert cannot be compared whole, so only the part before its
            // first "%" must begin the box's text; without a "%", find gives npos and min takes
            // the full length. The lowest matching id wins, and 0 stays for a box that matches
            // none.
            for (uint32_t i = 100; i < 500 && id == 0; ++i) {
                const std::u16string t = SSC_Strings().get_wide(i);
                if (t.empty()) continue;
                const std::u16string head = t.substr(0, std::min(t.find(u'%'), t.size()));
                if (b.text.rfind(head, 0) == 0) id = int(i);
            }
            ids.push_back(id);
        }
        return ids;
    }
    std::string python(const std::string& py) {
        int code = -1;
        std::string out;
        // The script finds the saved re.cfg as sys.argv[1]. The returned error says whether the
        // command could be run, `code` how it ended.
        EXPECT_FALSE(
            platform::service::run_command({"python3", "-c", py, (conf() / "re.cfg").string()}, code, out));
        EXPECT_EQ(code, 0) << out;
        return out;
    }

    platform::ui::RecordingUiServices ui_{&SSC_Strings()};
    // Declared before c_, which is constructed from it; members are initialised in this order.
    SSC_Settings settings_;
    SSC_MainController c_{settings_};
    FakeHost host_;
};

}  // namespace

TEST_F(SaveCycleTest, FirstStartWithoutConfigurationSavesAtOnce) {
    ASSERT_TRUE(c_.Start());
    EXPECT_TRUE(c_.is_new());
    // Nothing was edited, yet a new configuration counts as modified, and so Apply writes the
    // files.
    EXPECT_TRUE(c_.AnyModified());
    ASSERT_TRUE(c_.Apply(host_));
    EXPECT_FALSE(c_.AnyModified());
    EXPECT_EQ(host_.saved, 1);
    EXPECT_TRUE(ui_.boxes().empty());
    ASSERT_TRUE(std::filesystem::exists(conf() / "re.cfg"));
    EXPECT_TRUE(std::filesystem::exists(conf() / "nvr_users.txt"));
    // Placed after the checks that need no tool. With --noout xmllint only parses, so exit code 0
    // means that the file is well-formed.
    NVR_REQUIRE_TOOL("xmllint");
    int code = -1;
    std::string out;
    ASSERT_FALSE(
        platform::service::run_command({"xmllint", "--noout", (conf() / "re.cfg").string()}, code, out));
    EXPECT_EQ(code, 0) << out;
}

// A save the running engine cannot be told of is still a save, and the
// administrator learns that it applies at the engine's next start.
TEST_F(SaveCycleTest, ASaveTheEngineCannotBeToldOfSaysWhenItApplies) {
    write_config("<NAME language=\"English\">Depot</NAME>\r\n");
    std::filesystem::path event_path;
    ASSERT_FALSE(platform::sync::object_path(platform::sync::kConfigChangedEventName, ".event", event_path));
    // A text file where the event object belongs makes telling the engine fail. It has to be there
    // before Apply.
    std::ofstream(event_path) << "not an event";
    ASSERT_TRUE(c_.Start());
    c_.settings_page.modified = true;
    ASSERT_TRUE(c_.Apply(host_));
    EXPECT_EQ(host_.saved, 1);
    EXPECT_EQ(box_ids(), std::vector<int>{kSscStrEngineNotTold});
    ASSERT_EQ(ui_.boxes().size(), 1u);
    EXPECT_NE(ui_.boxes()[0].text.find(u"applies when the recording engine next starts"), std::u16string::npos);
    EXPECT_FALSE(c_.AnyModified());
}

TEST_F(SaveCycleTest, RestartQuestionsComeInTheirOrder) {
    // Yes to 407 settles the restart, so the proxy question 422 is not asked even when the proxy
    // changed as well. No to 407 moves on to 422, but only with a changed proxy: the first two
    // rows differ in just that answer.
    struct Case {
        bool drives, proxy;
        std::vector<int> answers;
        std::vector<int> asked;
        bool restart;
    } cases[] = {
        {true, true, {IDYES}, {407}, true},  {true, true, {IDNO, IDYES}, {407, 422}, true},
        {true, false, {IDNO}, {407}, false}, {false, true, {IDNO}, {422}, false},
        {false, false, {}, {}, false},
    };
    write_config("<NAME language=\"English\">Depot</NAME>\r\n");
    for (const Case& t : cases) {
        platform::ui::RecordingUiServices ui(&SSC_Strings());
        // Stands in for the fixture's ui_ for this row, so boxes and answers do not carry over. It
        // is declared after `ui` and therefore goes away before it.
        platform::testing::ScopedUiServices installed(ui);
        for (int a : t.answers) ui.answer_next(a);
        SSC_Settings s;
        SSC_MainController c(s);
        FakeHost host;
        ASSERT_TRUE(c.Start());
        c.settings_page.drives_changed = t.drives, c.settings_page.proxy_changed = t.proxy;
        c.settings_page.modified = true;
        ASSERT_TRUE(c.Apply(host));
        std::vector<int> asked;
        // Any box other than the two questions becomes 0, which no row expects, so an extra
        // message fails the row.
        for (const auto& b : ui.boxes())
            asked.push_back(b.text == SSC_Strings().get_wide(407)   ? 407
                            : b.text == SSC_Strings().get_wide(422) ? 422
                                                                    : 0);
        EXPECT_EQ(asked, t.asked) << t.drives << t.proxy;
        EXPECT_EQ(host.restarts, t.restart ? 1 : 0) << t.drives << t.proxy;
        EXPECT_EQ(c.restart_decided(), t.restart);
        // Both flags are cleared by the save even when the answer was No, so the same change is
        // not asked about twice.
        EXPECT_FALSE(c.settings_page.drives_changed || c.settings_page.proxy_changed);
    }
}

TEST_F(SaveCycleTest, AFailedSaveAsksAboutTheRestartAgain) {
    write_config("<NAME language=\"English\">Depot</NAME>\r\n");
    ASSERT_TRUE(c_.Start());
    c_.settings_page.drives_changed = true;
    c_.settings_page.modified = true;
    // Fails the save at the temporary users file, after the restart question has been answered
    // Yes.
    SSC_SetUserWriteFault([](SSC_UserWriteStep step) { return step == SSC_UserWriteStep::UsersTemp; });
    ui_.answer_next(IDYES);
    EXPECT_FALSE(c_.Apply(host_));
    EXPECT_EQ(box_ids(), (std::vector<int>{407, 129}));
    // The Yes given before the failure starts nothing: a restart begins only after a successful
    // save. The page stays modified, and the second Apply puts question 407 again instead of
    // reusing the old answer.
    EXPECT_EQ(host_.restarts, 0);
    EXPECT_TRUE(c_.settings_page.modified);

    SSC_SetUserWriteFault(nullptr);
    ui_.answer_next(IDYES);
    EXPECT_TRUE(c_.Apply(host_));
    EXPECT_EQ(box_ids(), (std::vector<int>{407, 129, 407}));
    EXPECT_EQ(host_.restarts, 1);
}

TEST_F(SaveCycleTest, AValidationFailureShowsItsMessageAndWritesNothing) {
    ASSERT_TRUE(c_.Start());
    c_.settings_page.low_disk.clear();
    EXPECT_FALSE(c_.Apply(host_));
    EXPECT_EQ(box_ids(), std::vector<int>{130});
    EXPECT_EQ(host_.focus, SSC_Field::LowDisk);
    // The check comes before any writing, so even the new configuration, which Start left unsaved,
    // has no file yet.
    EXPECT_FALSE(std::filesystem::exists(conf() / "re.cfg"));

    // A shortened history asks first; No keeps everything as it was.
    c_.settings_page.low_disk = u"10";
    c_.settings_page.history_shortened = true;
    ui_.answer_next(IDNO);
    EXPECT_FALSE(c_.Apply(host_));
    EXPECT_EQ(box_ids(), (std::vector<int>{130, 200}));
    EXPECT_FALSE(std::filesystem::exists(conf() / "re.cfg"));
    // The shortened history was refused, not forgotten: the next Apply asks 200 again, now after
    // 408 for the changed recording.
    c_.settings_page.recording_changed = true;
    ui_.answer_next(IDYES);
    EXPECT_TRUE(c_.Apply(host_));
    EXPECT_EQ(box_ids(), (std::vector<int>{130, 200, 408, 200}));
}

// What the operator cannot change here is written back as read, and never blocks a save.
TEST_F(SaveCycleTest, ValuesTheToolOnlyShowsSurviveTheSave) {
    // The proxy is enabled with no host before ":0" and e-mail is enabled with an empty receiver.
    // These must neither stop the save nor be switched off by it.
    write_config(
        "<NAME language=\"English\">Depot</NAME>\r\n"
        "<PROXY enabled=\"1\">\r\n<HOST>:0</HOST>\r\n</PROXY>\r\n"
        "<EMAIL enabled=\"1\">\r\n<SMTP auth=\"smtp\">\r\n<HOST>mail.example.org:587</HOST>\r\n</SMTP>\r\n"
        "<FROM>Depot &lt;depot@example.org&gt;</FROM>\r\n<TO></TO>\r\n<PRI>2</PRI>\r\n</EMAIL>\r\n"
        "<PRIORITY event=\"NVRA\">4</PRIORITY>\r\n<PRIORITY event=\"RCNT\">3</PRIORITY>\r\n"
        "<PRIORITY event=\"MOTN\">2</PRIORITY>\r\n<PRIORITY event=\"DLIM\">1</PRIORITY>\r\n");
    ASSERT_TRUE(c_.Start());
    // The file's priorities start at 1 and the selection at 0, so 1 becomes index 0.
    EXPECT_EQ(c_.events_page.selection[12], 0);  // DLIM shows "1. Highest"
    c_.settings_page.name = u"Renamed";
    c_.settings_page.modified = true;
    // On failure the first box's text is printed, which tells why the save was refused.
    ASSERT_TRUE(c_.Apply(host_)) << platform::text::utf16_to_utf8(ui_.boxes().empty() ? u""
                                                                                      : ui_.boxes()[0].text);
    NVR_REQUIRE_TOOL("python3");
    // repr puts quotes around the host and receiver, so blanks show in the comparison. The empty
    // receiver is expected back as ' <>', the other values as they stood.
    const std::string out = python(
        "import sys,xml.etree.ElementTree as E\n"
        "g=E.parse(sys.argv[1]).getroot().find('GENERAL')\n"
        "e=g.find('EMAIL'); s=e.find('SMTP')\n"
        "p=dict((x.get('event'),x.text) for x in g.findall('PRIORITY'))\n"
        "n=[x.text for x in g.findall('NAME') if x.get('language')=='English'][0]\n"
        "print(n,g.find('PROXY').get('enabled'),repr(g.find('PROXY').find('HOST').text),e.get('enabled'),"
        "s.get('auth'),s.find('HOST').text,repr(e.find('TO').text),p['NVRA'],p['RCNT'],p['MOTN'],p['DLIM'])"
        "\n");
    EXPECT_EQ(out, "Renamed 1 ':0' 1 smtp mail.example.org:587 ' <>' 4 3 2 1\n");
}

TEST_F(SaveCycleTest, ExitDecisions) {
    // Without a configuration the controller would count as modified from the start, and the rows
    // that expect no box would be asked to save.
    write_config("<NAME language=\"English\">Depot</NAME>\r\n");
    struct Case {
        bool modified;
        int answer;
        bool restarting;
        bool drives_changed;
        SSC_ExitDecision decision;
        size_t boxes;
    } cases[] = {
        {false, 0, false, false, SSC_ExitDecision::End, 0},
        {false, 0, true, false, SSC_ExitDecision::EndAfterRestart, 0},
        {true, IDCANCEL, false, false, SSC_ExitDecision::Stay, 1},
        {true, IDNO, false, false, SSC_ExitDecision::End, 1},
        {true, IDYES, false, false, SSC_ExitDecision::End, 1},
        {true, IDYES, false, true, SSC_ExitDecision::EndAfterRestart, 2},  // 201, then 407 answered Yes
    };
    for (const Case& t : cases) {
        platform::ui::RecordingUiServices ui(&SSC_Strings());
        platform::testing::ScopedUiServices installed(ui);
        // Answers are queued in the order of the questions: first the one to 201, then the Yes to
        // 407, which appears only because saving finds changed drives. An answer of 0 queues
        // nothing, as no box is expected.
        if (t.answer) ui.answer_next(t.answer);
        if (t.drives_changed) ui.answer_next(IDYES);
        SSC_Settings s;
        SSC_MainController c(s);
        FakeHost host;
        ASSERT_TRUE(c.Start());
        c.users_page.modified = t.modified;
        c.settings_page.drives_changed = t.drives_changed;
        EXPECT_EQ(c.Exit(host, t.restarting), t.decision) << t.answer << t.drives_changed;
        EXPECT_EQ(ui.boxes().size(), t.boxes) << t.answer << t.drives_changed;
        // Only the last row saves a drive change. In the second row a restart is already under
        // way, so Exit waits for it without beginning another.
        EXPECT_EQ(host.restarts, t.drives_changed ? 1 : 0);
    }
}

TEST(SscRestartWait, EndsWhenBothEnginesRunOrAtTheBound) {
    using namespace std::chrono_literals;
    using platform::service::kServiceRunning;
    using platform::service::kServiceStopped;
    // Both engines must run and the restart call must be over. Running with `restarting` still
    // true means waiting, since the engines may not have stopped yet. The bound is reached at
    // exactly 60 s, but Done goes before it: at 61 s with both running the wait has succeeded.
    struct Case {
        bool restarting;
        int recording, access;
        std::chrono::milliseconds waited;
        SSC_RestartWait state;
    } cases[] = {
        {true, kServiceStopped, kServiceStopped, 1s, SSC_RestartWait::Waiting},
        {false, kServiceRunning, kServiceStopped, 5s, SSC_RestartWait::Waiting},
        {false, kServiceRunning, kServiceRunning, 5s, SSC_RestartWait::Done},
        {true, kServiceRunning, kServiceRunning, 5s, SSC_RestartWait::Waiting},  // not yet stopped
        {false, kServiceStopped, kServiceRunning, 60s, SSC_RestartWait::TimedOut},
        {false, kServiceRunning, kServiceRunning, 61s, SSC_RestartWait::Done},
    };
    for (const Case& t : cases)
        EXPECT_EQ(SSC_RestartWaitState(t.restarting, t.recording, t.access, t.waited), t.state)
            << t.waited.count();
}
