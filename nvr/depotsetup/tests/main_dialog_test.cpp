// DepotSetup's window on the offscreen platform: a first start saves at once,
// page checks keep the page with the focus on the field, a limit lands on its
// drive's letter, users added and ticked reach the files, the login gate, the
// Exit wait for a restart (done, and bounded) against a scripted service
// manager, and the single instance between two DepotSetup processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "nvr/depotsetup/logic/ssc_strings.h"
#include "nvr/depotsetup/qt/cset_service_acount_dlg.h"
#include "nvr/depotsetup/qt/cssc_about_dialog.h"
#include "nvr/depotsetup/qt/cssc_net_drive_dialog.h"
#include "nvr/depotsetup/qt/ssc_add_user_dialog.h"
#include "nvr/depotsetup/qt/ssc_events_page.h"
#include "nvr/depotsetup/qt/ssc_main_dialog.h"
#include "nvr/depotsetup/qt/ssc_settings_page.h"
#include "nvr/depotsetup/qt/ssc_single_instance.h"
#include "nvr/depotsetup/qt/ssc_user_management_page.h"
#include "nvr/depotsetup/tests/next_dialog.h"
#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"
#include "platform/service/control.h"
#include "platform/service/service_backend.h"
#include "platform/testing/child.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/thread/event.h"
#include "platform/text/utf.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using nvr::depotsetup_testing::on_next_dialog;
using platform::service::kServiceRunning;
using platform::service::kServiceStopped;
using platform::ui::IDNO;
using platform::ui::IDYES;

// A service manager whose start and stop take effect at once, except the
// start of the services named `broken`. Used from the worker thread.
class InstantBackend final : public platform::service::ServiceBackend {
  public:
    // The services named in `broken` start out running too; the fault shows after they have been
    // stopped once.
    explicit InstantBackend(std::set<std::string> broken = {}) : broken_(std::move(broken)) {
        for (const char* n : kSscServiceNames) states_[n] = kServiceRunning;
    }
    std::error_code query(const std::vector<std::string>& names,
                          std::vector<platform::service::ServiceStatus>& out) override {
        // A query does not wait for the gate, which holds back starts and stops alone. A name that
        // is not in the map is added with state 0 by operator[].
        std::lock_guard lock(*mutex_);
        out.clear();
        for (const auto& n : names) out.push_back({states_[n], "nvr"});
        return {};
    }
    std::error_code start(const std::string& name) override {
        // Waits before taking the lock, so a held call does not block a test that reads the calls
        // meanwhile.
        gate_->wait();
        std::lock_guard lock(*mutex_);
        calls_->push_back("start " + name);
        // A broken service still logs its start and returns no error. Its state just stays
        // stopped, so whoever waits for it to run waits in vain.
        if (!broken_.count(name)) states_[name] = kServiceRunning;
        return {};
    }
    std::error_code stop(const std::string& name) override {
        gate_->wait();
        std::lock_guard lock(*mutex_);
        calls_->push_back("stop " + name);
        states_[name] = kServiceStopped;
        return {};
    }
    const char* kind() const override { return "instant"; }
    // The calls, kept by the test beyond the backend's life.
    std::shared_ptr<std::vector<std::string>> calls_ = std::make_shared<std::vector<std::string>>();
    // Shared like the calls it guards: a test locks it to read them while the worker may still
    // append, or when the backend is gone.
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    // Starts and stops wait until it is set (it is, unless the test resets it).
    std::shared_ptr<platform::thread::Event> gate_ = [] {
        // With a manual reset the event stays set after a wait, so one set() lets the later starts
        // and stops through until the test resets it.
        auto e = std::make_shared<platform::thread::Event>(platform::thread::Event::Reset::kManual);
        e->set();
        return e;
    }();

  private:
    std::set<std::string> broken_;
    std::map<std::string, int> states_;
};

// Gives a test its own data root with a conf folder, and a recorder in place of real message
// boxes, so that nothing blocks on a box and its text can be checked.
class MainDialogTest : public platform::testing::TempDazRootTest {
  protected:
    void SetUp() override {
        platform::testing::TempDazRootTest::SetUp();
        // write_config needs the folder: an ofstream does not create missing directories and would
        // fail without a word.
        std::filesystem::create_directories(conf());
        platform::ui::set_ui_services(&ui_);
    }
    void TearDown() override {
        // The recorder is a member and dies with the fixture, so the global pointer to it is
        // cleared first.
        platform::ui::set_ui_services(nullptr);
        platform::testing::TempDazRootTest::TearDown();
    }
    std::filesystem::path conf() const { return tmp_.path() / "conf"; }
    void write_config(const std::string& general) {
        // The argument is pasted in unescaped, so a caller passes finished elements with their own
        // line ends.
        std::ofstream(conf() / "re.cfg", std::ios::binary)
            << "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n"
            << general << "</GENERAL>\r\n</DAZ>\r\n";
    }
    // The program itself, in a child process.
    static int run_depotsetup() {
        ::execl(NVR_DEPOTSETUP_BIN, "DepotSetup", "-platform", "offscreen", static_cast<char*>(nullptr));
        // execl returns only when it failed; 127 is the code shells use for a command that was not
        // found.
        return 127;
    }
    std::u16string box_text(size_t i) const {
        const auto boxes = ui_.boxes();
        // An index past the last box gives an empty text, not an access out of range.
        return i < boxes.size() ? boxes[i].text : u"";
    }
    // Expected texts come from the program's own string table by id, so a changed wording does not
    // break a test.
    static std::u16string text(uint32_t id) { return SSC_Strings().get_wide(id); }

    // Works on the same string table as text(), which lets a recorded box be compared with
    // text(id).
    platform::ui::RecordingUiServices ui_{&SSC_Strings()};
    SSC_Settings settings_;
};

}  // namespace

TEST_F(MainDialogTest, AFirstStartSavesAtOnceThroughApply) {
    CSSC_MainDialog dialog(settings_, nullptr);
    dialog.Initialize();
    dialog.show();
    QCoreApplication::processEvents();
    // No re.cfg was written for this test, so the values shown are unsaved defaults and Apply is
    // on before the first edit.
    EXPECT_TRUE(dialog.ApplyButton()->isEnabled());
    EXPECT_EQ(dialog.Sheet()->GetActivePage(), static_cast<NVR_PropertyPage*>(dialog.SettingsPage()));
    EXPECT_EQ(dialog.Sheet()->GetPageCount(), 4);
    QTest::mouseClick(dialog.ApplyButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui_.boxes().empty()) << platform::text::utf16_to_utf8(box_text(0));
    EXPECT_FALSE(dialog.ApplyButton()->isEnabled());
    ASSERT_TRUE(std::filesystem::exists(conf() / "re.cfg"));
    EXPECT_TRUE(std::filesystem::exists(conf() / "nvr_users.txt"));
    // Asked for this late so that the checks above run even where xmllint is not installed.
    NVR_REQUIRE_TOOL("xmllint");
    int code = -1;
    std::string out;
    ASSERT_FALSE(
        platform::service::run_command({"xmllint", "--noout", (conf() / "re.cfg").string()}, code, out));
    // The assertion before this one covers running the command at all; whether the XML is
    // well-formed is told by xmllint's exit code.
    EXPECT_EQ(code, 0) << out;
}

TEST_F(MainDialogTest, PageChecksKeepThePageWithTheFocusOnTheField) {
    write_config("<NAME language=\"English\">Depot</NAME>\r\n");
    CSSC_MainDialog dialog(settings_, nullptr);
    dialog.Initialize();
    dialog.show();
    // A widget gets the application's focus only in an active window, and the checks below read
    // focusWidget().
    QApplication::setActiveWindow(&dialog);
    QCoreApplication::processEvents();
    SSC_SettingsPage* page = dialog.SettingsPage();
    struct Case {
        QLineEdit* edit;
        const char* typed;
        uint32_t message;
    } cases[] = {
        {page->name_edit(), "", 309},
        {page->history_edit(), "91", 322},
        {page->low_disk_edit(), "", 130},
    };
    // Each round spoils one field, tries to leave the page and puts the old text back, so the next
    // round can fail on its own field alone.
    for (const Case& c : cases) {
        const QString before = c.edit->text();
        c.edit->setText(c.typed);
        EXPECT_FALSE(dialog.Sheet()->SetActivePage(dialog.UsersPage())) << c.message;
        ASSERT_FALSE(ui_.boxes().empty());
        // The recorder keeps the boxes of earlier rounds, so the newest one is the last.
        EXPECT_EQ(ui_.boxes().back().text, text(c.message));
        EXPECT_EQ(QApplication::focusWidget(), c.edit) << c.message;
        EXPECT_EQ(dialog.Sheet()->GetActivePage(), static_cast<NVR_PropertyPage*>(page));
        c.edit->setText(before);
    }
    // The save shows the same check, and writes nothing.
    page->low_disk_edit()->setText("");
    // Typed, not set: setText emits textChanged but not textEdited, while key clicks emit both as
    // a user's edit does. That makes Apply available for the click below.
    QTest::keyClicks(page->name_edit(), "x");
    QCoreApplication::processEvents();
    // Taken just before the click, so an equal time afterwards shows that the refused save left
    // the file alone.
    const auto mtime = std::filesystem::last_write_time(conf() / "re.cfg");
    QTest::mouseClick(dialog.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(ui_.boxes().back().text, text(130));
    EXPECT_EQ(QApplication::focusWidget(), page->low_disk_edit());
    EXPECT_EQ(std::filesystem::last_write_time(conf() / "re.cfg"), mtime);
}

// A drive of the file that gets no list item (no link, no folder) must not
// shift the limits of the drives after it.
TEST_F(MainDialogTest, ALimitTypedAfterAnItemlessDriveLandsOnItsLetter) {
    std::filesystem::create_directories(tmp_.path() / "drives");
    std::filesystem::create_directories(tmp_.path() / "disk");
    // C and E get links to a real folder and D gets none, so D is known from the configuration
    // alone.
    std::filesystem::create_directory_symlink(tmp_.path() / "disk", tmp_.path() / "drives/C");
    std::filesystem::create_directory_symlink(tmp_.path() / "disk", tmp_.path() / "drives/E");
    // D's entry carries 2147483648 bytes, which is 2 << 30. The end of the test looks for this
    // number again, because a limit stored one place off would replace it.
    write_config(
        "<NAME language=\"English\">Depot</NAME>\r\n"
        "<DRIVE path=\"C:\\\" type=\"fixed\" limit=\"0\">\r\n</DRIVE>\r\n"
        "<DRIVE path=\"D:\\\" type=\"fixed\" limit=\"1\">\r\n<USED>0B/2147483648B/0B</USED>\r\n</DRIVE>\r\n"
        "<DRIVE path=\"E:\\\" type=\"fixed\" limit=\"0\">\r\n</DRIVE>\r\n");
    SSC_Settings settings;  // enumerates C and E under this DAZ_ROOT
    CSSC_MainDialog dialog(settings, nullptr);
    dialog.Initialize();
    dialog.show();
    QCoreApplication::processEvents();
    SSC_SettingsPage* page = dialog.SettingsPage();
    QComboBox* drives = page->drive_list();
    // Three drives give two items. Item 1 is E, but the second drive of the configuration is D, so
    // using the item's index for the drive would put the new limit on D.
    ASSERT_EQ(drives->count(), 2);
    EXPECT_EQ(drives->itemText(0), "C:[local]");
    EXPECT_EQ(drives->itemText(1), "E:[local]");
    drives->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // test emits it itself.
    emit drives->activated(1);
    QTest::mouseClick(page->limit_check(), Qt::LeftButton);
    // Emptied first, or the typed digits would join whatever value the field already shows.
    page->limit_edit()->setText("");
    QTest::keyClicks(page->limit_edit(), "40");
    page->limit_unit()->setCurrentIndex(0);
    QTRY_VERIFY(dialog.ApplyButton()->isEnabled());
    QTest::mouseClick(dialog.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(ui_.boxes().size(), 1u);  // 408: a recording setting changed
    const SSC_Drive* e = SSC_FindDrive(settings.drives.current, 'E', false);
    const SSC_Drive* d = SSC_FindDrive(settings.drives.current, 'D', false);
    ASSERT_TRUE(e && d);
    // 40 << 20 is 41,943,040 bytes, so item 0 of the unit list counts in units of 1,048,576 bytes.
    EXPECT_EQ(e->limit, uint64_t(40) << 20);
    EXPECT_TRUE(e->limit_enabled);
    EXPECT_EQ(d->limit, uint64_t(2) << 30);
}

TEST_F(MainDialogTest, UsersAddedAndTickedReachTheFiles) {
    write_config("<NAME language=\"English\">Depot</NAME>\r\n");
    // One stored user, so "old" is row 0 and the user added below becomes row 1. Its digest is
    // made up; nobody logs in with it here.
    std::ofstream(conf() / "nvr_users.txt") << "old:HALVINVR:0123456789abcdef0123456789abcdef\n";
    CSSC_MainDialog dialog(settings_, nullptr);
    dialog.Initialize();
    dialog.show();
    QCoreApplication::processEvents();
    SSC_UserManagementPage* page = dialog.UsersPage();
    dialog.Sheet()->SetActivePage(page);
    // Has to be set up before the click: OnAdd runs the dialog with exec(), which does not return
    // until the dialog is closed.
    on_next_dialog([](QDialog* d) {
        auto* add = static_cast<SSC_AddUserDialog*>(d);
        QTest::keyClicks(add->NameEdit(), "new_admin");
        QTest::keyClicks(add->PasswordEdit(), "pw_1");
        // The password is typed but not yet confirmed, so OK has to stay off.
        EXPECT_FALSE(add->OkButton()->isEnabled());
        QTest::keyClicks(add->ConfirmationEdit(), "pw_1");
        EXPECT_TRUE(add->OkButton()->isEnabled());
        QTest::mouseClick(add->OkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(page->AddButton(), Qt::LeftButton);
    ASSERT_EQ(page->List()->rowCount(), 2);
    EXPECT_EQ(page->List()->item(1, 0)->text(), "new_admin");
    // Fires itemChanged as a click on the box would. The page's handler marks it modified and
    // clears the selection, which is why a row is selected anew before Remove.
    page->List()->item(1, 1)->setCheckState(Qt::Checked);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.ApplyButton()->isEnabled());

    // Remove asks first; "old" goes.
    page->List()->selectRow(0);
    // Queued ahead of the click, because the question is asked and answered while the click is
    // being handled.
    ui_.answer_next(IDYES);
    QTest::mouseClick(page->RemoveButton(), Qt::LeftButton);
    // new_admin moves up from row 1 to row 0. The group check at the end shows that its tick moved
    // with it.
    ASSERT_EQ(page->List()->rowCount(), 1);
    EXPECT_EQ(ui_.boxes().back().text, text(202));

    QTest::mouseClick(dialog.ApplyButton(), Qt::LeftButton);
    const std::string users = platform::testing::read_text(conf() / "nvr_users.txt");
    const std::string groups = platform::testing::read_text(conf() / "nvr_groups.txt");
    EXPECT_EQ(users.find("old:"), std::string::npos) << users;
    // The digest as md5sum computes it over "name:realm:password".
    const std::string md5 = platform::testing::run("printf 'new_admin:HALVINVR:pw_1' | md5sum | cut -c1-32");
    // printf adds no newline to the hashed text, and substr drops the one that cut leaves after
    // the 32 digits.
    EXPECT_NE(users.find("new_admin:HALVINVR:" + md5.substr(0, 32)), std::string::npos) << users;
    EXPECT_NE(groups.find("nvr_admin: new_admin"), std::string::npos) << groups;
}

TEST_F(MainDialogTest, TheLoginLetsAnAdministratorInAndCancelLeavesThroughExit) {
    NVR_REQUIRE_TOOL("htdigest");
    // SSCAUTH set to 1 is what makes the window ask for a login when it starts.
    write_config("<NAME language=\"English\">Depot</NAME>\r\n<SSCAUTH>1</SSCAUTH>\r\n");
    int status = -1;
    // htdigest asks for the password twice, hence the two equal lines, and -c creates the file.
    // The login is thus tried against a digest that this program did not compute.
    platform::testing::run("printf 'Secret_1\\nSecret_1\\n' | htdigest -c " +
                               (conf() / "nvr_users.txt").string() + " HALVINVR boss >/dev/null 2>&1",
                           &status);
    ASSERT_EQ(status, 0);
    std::ofstream(conf() / "nvr_groups.txt") << "nvr_admin: boss\n";

    {
        CSSC_MainDialog dialog(settings_, nullptr);
        bool wrong_kept_open = false;
        // Registered before the window is shown, since the login opens while events are being
        // processed.
        on_next_dialog([&](QDialog* d) {
            auto* login = static_cast<CSSC_Login*>(d);
            QTest::keyClicks(login->NameEdit(), "boss");
            QTest::keyClicks(login->PasswordEdit(), "wrong");
            QTest::mouseClick(login->LoginButton(), Qt::LeftButton);
            // Read here, between the two attempts, because the login closes after the right
            // password and its state could not be seen later.
            wrong_kept_open = login->isVisible() && login->focusWidget() == login->NameEdit();
            login->PasswordEdit()->setText("Secret_1");
            QTest::mouseClick(login->LoginButton(), Qt::LeftButton);
        });
        dialog.Initialize();
        dialog.show();
        QCoreApplication::processEvents();  // the queued login request
        EXPECT_TRUE(wrong_kept_open);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog.isVisible());
    }
    {
        // Fresh settings, so that nothing of the first login carries over into the one that is
        // cancelled.
        SSC_Settings settings;
        CSSC_MainDialog dialog(settings, nullptr);
        on_next_dialog([](QDialog* d) { d->reject(); });
        dialog.Initialize();
        dialog.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);  // Exit, nothing to save
    }
}

TEST_F(MainDialogTest, ExitAfterASaveWithARestartWaitsUntilTheEnginesRunAgain) {
    write_config("<NAME language=\"English\">Depot</NAME>\r\n");
    struct Case {
        std::set<std::string> broken;
        bool timed_out;
    } cases[] = {{{}, false}, {{"CaptureDaemon"}, true}};
    // The same exit is run twice: once with engines that come back, and once with a CaptureDaemon
    // that stays stopped after its start, so that the wait can end only at its bound.
    for (const Case& t : cases) {
        // A recorder for each round, so that the box numbers checked below begin at 0 again.
        platform::ui::RecordingUiServices ui(&SSC_Strings());
        platform::testing::ScopedUiServices installed(ui);
        auto backend = std::make_unique<InstantBackend>(t.broken);
        // Copied before the backend is moved into the dialog. The shared pointers keep the log and
        // its mutex alive when the dialog has destroyed the backend.
        auto calls = backend->calls_;
        auto mutex = backend->mutex_;
        SSC_Settings settings;
        {
            CSSC_MainDialog dialog(settings, std::make_unique<SSC_ServiceControl>(std::move(backend)));
            // The second case uses up this whole time, so it is kept short.
            dialog.restart_wait_bound = std::chrono::seconds(3);
            dialog.Initialize();
            dialog.show();
            // The first tick shows the running server.
            QTRY_COMPARE_WITH_TIMEOUT(dialog.SettingsPage()->status_text()->text(),
                                      QString::fromStdU16String(text(122)), 20000);
            EXPECT_TRUE(dialog.SettingsPage()->stop_button()->isEnabled());
            EXPECT_FALSE(dialog.SettingsPage()->start_button()->isEnabled());
            // Set by hand in place of a real drive edit, so that the save leads to the restart
            // question 407.
            dialog.Controller().settings_page.drives_changed = true;
            QTest::keyClicks(dialog.SettingsPage()->name_edit(), "2");
            // Both answers are queued before close(), because both questions come up while it
            // runs.
            ui.answer_next(IDYES);  // 201: save
            ui.answer_next(IDYES);  // 407: restart
            dialog.close();         // a close is an Exit
            // No event loop runs in between, so the wait for the engines must be over when close()
            // returns.
            EXPECT_FALSE(dialog.isVisible());
        }
        std::vector<std::string> seen;
        {
            std::lock_guard lock(*mutex);
            seen = *calls;
        }
        // Guards the four indexes below. The count is not exact, since the case that times out
        // adds another start.
        ASSERT_GE(seen.size(), 4u);
        // The engines start in the reverse of the order they stop in: CaptureDaemon is the last to
        // stop and the first to start.
        EXPECT_EQ(seen[0], "stop RetrievalDaemon");
        EXPECT_EQ(seen[1], "stop CaptureDaemon");
        EXPECT_EQ(seen[2], "start CaptureDaemon");
        EXPECT_EQ(seen[3], "start RetrievalDaemon");
        const auto boxes = ui.boxes();
        ASSERT_GE(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].text, text(201));
        EXPECT_EQ(boxes[1].text, text(407));
        const bool told =
            boxes.size() > 2 && boxes.back().text.find(u"did not run again") != std::u16string::npos;
        // The notice is a box after the two questions, so the size test above keeps the restart
        // question from being searched for it.
        EXPECT_EQ(told, t.timed_out);
        if (t.timed_out) {
            // Call 3 is the start of RetrievalDaemon, so a CaptureDaemon start at the end is a
            // second try, the fifth call or later.
            EXPECT_EQ(seen.back(), "start CaptureDaemon");  // started what was stopped
        }
    }
}

// Stop Storage Server, then Start: the clicked button, Logon settings, Apply
// and Exit are off from the click until the status after the job, which sets
// the buttons by the new states; the HTTP server is never stopped.
TEST_F(MainDialogTest, StopAndStartHoldTheButtonsUntilTheStatusAfterTheirJob) {
    auto backend = std::make_unique<InstantBackend>();
    auto calls = backend->calls_;
    auto mutex = backend->mutex_;
    auto gate = backend->gate_;
    CSSC_MainDialog dialog(settings_, std::make_unique<SSC_ServiceControl>(std::move(backend)));
    dialog.Initialize();
    dialog.show();
    SSC_SettingsPage* page = dialog.SettingsPage();
    QTRY_COMPARE_WITH_TIMEOUT(page->status_text()->text(), QString::fromStdU16String(text(122)), 20000);
    ASSERT_TRUE(page->stop_button()->isEnabled());
    // The three buttons of the page and the two of the main dialog must all be off; one that is
    // still on makes this false.
    const auto held = [&] {
        return !page->start_button()->isEnabled() && !page->stop_button()->isEnabled() &&
               !page->logon_button()->isEnabled() && !dialog.ApplyButton()->isEnabled() &&
               !dialog.ExitButton()->isEnabled();
    };
    // Closed before the click, so the job hangs in the backend's stop and the held state can be
    // looked at without a race.
    gate->reset();  // the stop waits
    QTest::mouseClick(page->stop_button(), Qt::LeftButton);
    // Checked before events are processed: the click's own handler has to turn the buttons off,
    // not a later status.
    EXPECT_TRUE(held());
    QCoreApplication::processEvents();  // a status taken before the click changes nothing
    EXPECT_TRUE(held());
    gate->set();
    // Runs the event loop until the status taken after the job arrives. Text 123 is the stopped
    // server's, 122 the running one's.
    QTRY_COMPARE_WITH_TIMEOUT(page->status_text()->text(), QString::fromStdU16String(text(123)), 20000);
    EXPECT_TRUE(page->start_button()->isEnabled());
    EXPECT_FALSE(page->stop_button()->isEnabled());
    EXPECT_TRUE(dialog.ExitButton()->isEnabled());

    QTest::mouseClick(page->start_button(), Qt::LeftButton);
    // The gate is open this time, so the job may already be done. Its status needs this thread's
    // event loop, which has not run since the click, so the buttons must still be off.
    EXPECT_TRUE(held());
    QTRY_COMPARE_WITH_TIMEOUT(page->status_text()->text(), QString::fromStdU16String(text(122)), 20000);
    EXPECT_TRUE(page->stop_button()->isEnabled());
    EXPECT_FALSE(page->start_button()->isEnabled());
    EXPECT_TRUE(dialog.ExitButton()->isEnabled());
    std::lock_guard lock(*mutex);
    // Compares the complete list, so a call for another service or a repeated one would fail the
    // test too.
    EXPECT_EQ(*calls, (std::vector<std::string>{"stop RetrievalDaemon", "stop CaptureDaemon", "start CaptureDaemon",
                                                "start RetrievalDaemon"}));
}

// The about box from its entry: the name, the product line, the build and the
// licence acknowledgement (string 120); the window carries the program's icon.
TEST_F(MainDialogTest, TheAboutBoxShowsTheBuildAndTheLicenceAndTheWindowItsIcon) {
    CSSC_MainDialog dialog(settings_, nullptr);
    dialog.Initialize();
    dialog.show();
    const QImage icon = dialog.windowIcon().pixmap(16, 16).toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixelColor(12, 4), QColor(64, 200, 72));  // the lamp
    ASSERT_NE(dialog.AboutAction(), nullptr);
    EXPECT_EQ(dialog.AboutAction()->text(), QString::fromStdU16String(text(kSscStrAboutItem)));
    // Filled inside the callback and checked after it, since the box is closed by then.
    QString name, details, title;
    on_next_dialog([&](QDialog* d) {
        // A dynamic_cast, so a different dialog opening here is reported as a failure and not read
        // as an about box.
        auto* about = dynamic_cast<CSSC_AboutDialog*>(d);
        ASSERT_NE(about, nullptr);
        title = about->windowTitle();
        name = about->NameText()->text();
        details = about->Details()->toPlainText();
        QTest::mouseClick(about->OkButton(), Qt::LeftButton);
    });
    dialog.AboutAction()->trigger();
    EXPECT_EQ(title, "About Storage Server Configuration");
    EXPECT_EQ(name, "Storage Server Configuration");
    const QStringList lines = details.split('\n');
    // Makes the index 3 below valid, with at least one more line after the empty one for the
    // licence.
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "Dudivuz Edero Zazeradu ZD-Mini v2.0");
    EXPECT_EQ(lines[1], "2.0.0.86");
    EXPECT_TRUE(lines[3].isEmpty());
    // toPlainText() ends its lines with \n and the string table with \r\n, so the expected text is
    // converted first.
    EXPECT_TRUE(details.endsWith(QString::fromStdU16String(text(kSscStrLicence)).replace("\r\n", "\n")));
}

TEST_F(MainDialogTest, ASecondStartRaisesTheFirstAndEnds) {
    // This process is the first copy.
    SSC_SingleInstance first;
    int activated = 0;
    std::string error;
    ASSERT_EQ(first.Ensure([&] { ++activated; }, error), SSC_InstanceResult::First) << error;
    // A second DepotSetup finds it, asks it to raise its window and ends with 0
    // (the request waits in the socket until this thread's event loop reads it).
    platform::testing::Child second([](platform::testing::Child&) { return run_depotsetup(); });
    // This thread handles no events while it waits, so the second copy has to end without a reply.
    // Ensure allows that: it writes its line, disconnects and returns Signalled.
    EXPECT_EQ(second.wait(), 0);
    // Now the event loop runs: newConnection fires, and the line that has been waiting in the
    // socket reaches the callback.
    QTRY_COMPARE_WITH_TIMEOUT(activated, 1, 10000);
}

TEST_F(MainDialogTest, TheLogOnAsDialogRefusesWhileAnEngineRunsAndUnderTheSupervisor) {
    SSC_AccountEnv env;
    env.unit_dir = tmp_.path() / "units";
    env.systemctl = "/bin/false";  // nothing may be called on these paths
    {
        // One engine is stopped and one is running, so this shows that a single running engine is
        // enough for a refusal.
        CSetServiceAcountDlg dialog(env, kServiceStopped, kServiceRunning, false);
        dialog.show();
        EXPECT_TRUE(dialog.LocalSystemButton()->isChecked());  // no drop-in: root
        EXPECT_FALSE(dialog.AccountEdit()->isEnabled());
        QTest::mouseClick(dialog.ThisAccountButton(), Qt::LeftButton);
        ASSERT_TRUE(dialog.AccountEdit()->isEnabled());
        QTest::keyClicks(dialog.AccountEdit(), "daemon");
        QTest::keyClicks(dialog.PasswordEdit(), "pw");
        QTest::keyClicks(dialog.ConfirmationEdit(), "pw");
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        ASSERT_EQ(ui_.boxes().size(), 1u);
        EXPECT_EQ(ui_.boxes()[0].text, text(320));
        EXPECT_TRUE(dialog.isVisible());
        // The refusal leaves the choice as it was made, so the user need not enter it again.
        EXPECT_TRUE(dialog.ThisAccountButton()->isChecked());
    }
    {
        // Both engines are stopped here, so the refusal can come only from the last argument, the
        // supervisor flag.
        CSetServiceAcountDlg dialog(env, kServiceStopped, kServiceStopped, true);
        dialog.show();
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        // The recorder serves the whole test, so the box from the first block is still counted and
        // the new one is number 1.
        ASSERT_EQ(ui_.boxes().size(), 2u);
        EXPECT_EQ(ui_.boxes()[1].text, text(kSscStrSupervisedAccount));
        EXPECT_TRUE(dialog.isVisible());
    }
    // The folder does not exist even now, so neither attempt wrote an account change into it.
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "units"));
}

TEST_F(MainDialogTest, TheNetworkDriveDialogsOfferFreeLettersAndKeepTheFocusOnAFailure) {
    SSC_DriveList drives = {{'Z', 0, false, "\\\\nas\\video", "rec", "pw"}};
    CSSC_NetDriveDialog add(drives);
    add.show();
    ASSERT_TRUE(add.HasLetters());
    // Z is taken by the drive above, so the list runs downwards from Y and ends at C.
    EXPECT_EQ(add.LetterList()->itemText(0), "Y:");
    EXPECT_EQ(add.LetterList()->itemText(add.LetterList()->count() - 1), "C:");
    struct Case {
        const char* folder;
        const char* user;
        uint32_t message;
        QWidget* focus;
    } cases[] = {
        {"\\\\nas\\other", "u", 417, add.FolderEdit()},
        {"\\\\srv", "u", 402, add.FolderEdit()},
        {"\\\\srv\\share", "", 401, add.UserEdit()},
    };
    // With the C++ escapes removed, the folders are \\nas\other, on the server Z already uses with
    // the user rec, then \\srv, which lacks a share, and a complete \\srv\share with no user. The
    // focus must land on the field at fault.
    for (const Case& c : cases) {
        add.FolderEdit()->setText(c.folder);
        add.UserEdit()->setText(c.user);
        QTest::mouseClick(add.OkButton(), Qt::LeftButton);
        ASSERT_FALSE(ui_.boxes().empty());
        EXPECT_EQ(ui_.boxes().back().text, text(c.message));
        EXPECT_EQ(add.focusWidget(), c.focus) << c.message;
        EXPECT_TRUE(add.isVisible());
    }

    SSC_DelDriveDialog del(drives);
    EXPECT_EQ(del.LetterList()->count(), 1);
    EXPECT_EQ(del.FolderEdit()->text(), "\\\\nas\\video");

    // The settings page's delete with no network drive says so.
    CSSC_MainDialog dialog(settings_, nullptr);
    dialog.Initialize();
    // Called directly, because the page keeps the button disabled and a click would do nothing.
    dialog.SettingsPage()->OnDeleteNetworkDrive();
    EXPECT_EQ(ui_.boxes().back().text, text(412));
}

// Started as its README says, with the data folder given relative to where it was started: the
// program makes it absolute before it moves into its own folder, and without a supervisor to
// find it says why under the status (logged too), naming that folder.
TEST_F(MainDialogTest, ADataFolderGivenRelativelyIsTheOneItWasStartedIn) {
    const auto said = tmp_.path() / "depotsetup.err";
    const std::filesystem::path folder = tmp_.path();
    platform::testing::Child program([&](platform::testing::Child&) {
        // 126 marks a failed preparation in the child, apart from the 127 that run_depotsetup
        // returns when the program cannot be started.
        if (::chdir(folder.parent_path().c_str()) != 0) return 126;
        ::setenv("DAZ_ROOT", folder.filename().c_str(), 1);
        ::setenv("NVR_SERVICE_BACKEND", "supervisor", 1);
        ::unsetenv("NVR_SERVER_SCRIPT");
        ::setenv("PATH", "/nonexistent", 1);  // no nvr-server.sh to be found there
        // O_CLOEXEC closes this descriptor when the program starts. The copy that dup2 makes as
        // descriptor 2 does not inherit the flag, so the program's error output still goes to the
        // file.
        const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || ::dup2(err, 2) < 0) return 126;
        return run_depotsetup();
    });
    const auto reason = [&] { return platform::testing::read_text(said); };
    // The file is read anew on each try, because the program writes to it from its own process and
    // needs time to start.
    QTRY_VERIFY_WITH_TIMEOUT(reason().find("cannot be managed") != std::string::npos, 30000);
    EXPECT_NE(reason().find("nvr-server.sh was not found"), std::string::npos) << reason();
    // folder is absolute though DAZ_ROOT held just its last part. Resolved after the program had
    // changed directory, the name would have led to a different path.
    EXPECT_NE(reason().find("no " + (folder / "run" / "nvr-server.conf").string()), std::string::npos) << reason();
}

// The lock goes with its holder: once the running copy is killed, a new start runs.
TEST_F(MainDialogTest, AfterTheFirstCopyIsKilledANewOneStarts) {
    const auto lock = tmp_.path() / "run" / "DepotSetup.lock";
    // The holder writes its pid into the lock file once it holds it.
    auto holds = [&](pid_t pid) { return std::atoi(platform::testing::read_text(lock).c_str()) == pid; };
    platform::testing::Child first([](platform::testing::Child&) { return run_depotsetup(); });
    // An empty or missing lock file reads as 0, which is no child's pid, so this polls until the
    // first copy holds the lock.
    QTRY_VERIFY_WITH_TIMEOUT(holds(first.pid()), 30000);
    // SIGKILL cannot be caught, so no clean-up code runs in the first copy and the lock has to go
    // with the process itself.
    first.kill(SIGKILL);
    // The helper reports death by a signal as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(first.wait(), 128 + SIGKILL);
    platform::testing::Child second([](platform::testing::Child&) { return run_depotsetup(); });
    // The file may still name the killed copy, so the test waits for the second one's own pid.
    QTRY_VERIFY_WITH_TIMEOUT(holds(second.pid()), 30000);
    int status = 0;
    // With WNOHANG, waitpid returns 0 for a child that is still running and its pid once it has
    // ended.
    EXPECT_EQ(::waitpid(second.pid(), &status, WNOHANG), 0);  // it runs: it did not hand over and end
}
