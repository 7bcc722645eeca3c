// The viewer settings pages offscreen, driven as a user drives them (QTest), the settings file
// read back by python3's configparser: the frame rate saved as its table step with the
// automatic adjustment, the arrows and the clamps of the number edits, each priority's keys,
// the master's entry among the candidates, the layout question that reaches the file only at
// exit, and the master's new name from its details reply.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <map>
#include <memory>

#include "nvr/viewer/config/controls/qt/up_down_ctrl.h"
#include "nvr/viewer/config/settings/qt/admin_settings_page.h"
#include "nvr/viewer/config/settings/qt/general_settings_page.h"
#include "nvr/viewer/config/tests/qt/config_app_fixture.h"
#include "nvr/viewer/config/view/admin_reply_message.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/config/view/qt/config_property_sheet.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform-qt/default_button.h"
#include "platform-qt/posted_message.h"

namespace {

using namespace std::chrono_literals;

class SettingsPagesTest : public cfg_testing::ConfigAppFixture {
  protected:
    // The settings file as the previous run left it.
    void WriteIni(const std::string& text) { std::ofstream(IniPath(), std::ios::binary) << text; }
    // The view made and `page` shown.
    template <class Page>
    Page* Show(Page* (CFGView::*get)() const) {
        CFGView& view = MakeView();
        Page* page = (view.*get)();
        EXPECT_NE(page, nullptr);
        if (page) EXPECT_TRUE(view.Sheet()->SetActivePage(page));
        return page;
    }
    template <class W>
    static W* Control(QWidget* page, int id) {
        W* w = page->findChild<W*>(QString::number(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    static void LeaveEdit(QLineEdit* edit) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(edit, &out);
    }
    // The edit's text replaced by typing.
    static void Type(QLineEdit* edit, const QString& text) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // A click on a check box's square (its whole row of text is not all of it).
    static void Tick(QCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    static void Save(QWidget* page) {
        QPushButton* save = Control<QPushButton>(page, 1457);
        ASSERT_TRUE(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
    }
};

}  // namespace

TEST_F(SettingsPagesTest, TheFrameRateIsSavedAsATableStepWithTheAdjustmentOn) {
    const struct {
        const char* stored;
        const char* shown;
        const char* saved;
    } cases[] = {{"3.0", "5", "5.000000"}, {"0.05", "0.1", "0.100000"}, {"50", "30", "30.000000"}};
    for (const auto& c : cases) {
        WriteIni(std::string("[Viewer Framerate]\r\nMaxRate=") + c.stored + "\r\nAutoAdjustment=0\r\n");
        StartOffline();
        CCFG_PS_GeneralSettingsPage* page = Show(&CFGView::GeneralPage);
        ASSERT_NE(page, nullptr);
        auto* rate = Control<QComboBox>(page, 1374);
        EXPECT_EQ(rate->currentText().toStdString(), c.shown) << c.stored;
        EXPECT_EQ(rate->count(), 11);
        EXPECT_FALSE(Control<QCheckBox>(page, 1439)->isEnabled());
        EXPECT_TRUE(Control<QCheckBox>(page, 1439)->isChecked());
        EXPECT_FALSE(Control<QCheckBox>(page, 1382)->isEnabled());
        Tick(Control<QCheckBox>(page, 1433));
        Save(page);
        std::map<std::string, std::string> ini = Ini();
        EXPECT_EQ(ini["Viewer Framerate/MaxRate"], c.saved) << c.stored;
        EXPECT_EQ(ini["Viewer Framerate/AutoAdjustment"], "1");
        view_.reset();
        app_.reset();
    }

    // "10" chosen: Save wakes and becomes the default button; Enter in the page saves.
    StartOffline();
    CCFG_PS_GeneralSettingsPage* page = Show(&CFGView::GeneralPage);
    auto* rate = Control<QComboBox>(page, 1374);
    EXPECT_FALSE(Control<QPushButton>(page, 1457)->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(page, 1456)->isEnabled());
    rate->setCurrentIndex(rate->findText("10"));
    rate->activated(rate->currentIndex());  // as a choice in its list tells it
    EXPECT_TRUE(Control<QPushButton>(page, 1456)->isEnabled());
    EXPECT_EQ(platform::qt::default_button(page), 1457);
    QTest::keyClick(Control<QCheckBox>(page, 1433), Qt::Key_Return);
    EXPECT_FALSE(page->HasChanges());
    EXPECT_FALSE(Control<QPushButton>(page, 1457)->isEnabled());
    EXPECT_EQ(platform::qt::default_button(page), 0);
    std::map<std::string, std::string> ini = Ini();
    EXPECT_EQ(ini["Viewer Framerate/MaxRate"], "10.000000");
    EXPECT_EQ(ini["Viewer Framerate/AutoAdjustment"], "1");
    EXPECT_EQ(ini["Http Proxy/UseIEProxy"], "0");
}

// The minutes: a stored 90 shows until the edit is left or an arrow is used, then 60; a typed 0
// becomes 1; the up arrow at 60 changes nothing (no change to save); only digits are typed;
// closing the audio session off disables the minutes but keeps and saves them.
TEST_F(SettingsPagesTest, TheMinutesStepAndAreClampedWhenTheEditIsLeft) {
    WriteIni("[Audio]\r\nAudioAutoCutTimerMode=1\r\nAudioAutoCutTimerLevel=90\r\n");
    StartOffline();
    CCFG_PS_GeneralSettingsPage* page = Show(&CFGView::GeneralPage);
    auto* minutes = Control<QLineEdit>(page, 1445);
    auto* arrows = Control<CFG_UpDownCtrl>(page, 1702);
    EXPECT_EQ(minutes->text(), "90");
    LeaveEdit(minutes);
    EXPECT_EQ(minutes->text(), "60");
    EXPECT_TRUE(page->HasChanges());
    QTest::mouseClick(Control<QPushButton>(page, 1456), Qt::LeftButton);  // discard: 90 again
    EXPECT_EQ(minutes->text(), "90");

    const struct {
        const char* typed;  // nullptr: as it stands
        int arrow;          // +1 up, -1 down, 0 the edit left
        const char* shown;
        bool changes;
    } steps[] = {
        {"60", +1, "60", false}, {nullptr, -1, "60", true}, {"0", 0, "1", true},    {"7", 0, "7", false},
        {"1", -1, "1", false},   {"", +1, "1", true},       {"99", -1, "60", true}, {"5x", 0, "5", false},
    };
    for (const auto& s : steps) {
        QTest::mouseClick(Control<QPushButton>(page, 1456), Qt::LeftButton);
        minutes->setText("90");
        if (s.typed) Type(minutes, s.typed);
        // What typing made counts as a change already; the arrow or the leaving alone is looked at.
        const bool typed_change = page->HasChanges();
        if (typed_change) QTest::mouseClick(Control<QPushButton>(page, 1457), Qt::LeftButton);
        if (s.arrow != 0) {
            QTest::mouseClick(s.arrow > 0 ? arrows->UpArrow() : arrows->DownArrow(), Qt::LeftButton);
        } else {
            LeaveEdit(minutes);
        }
        EXPECT_EQ(minutes->text().toStdString(), s.shown) << (s.typed ? s.typed : "-") << " " << s.arrow;
        EXPECT_EQ(page->HasChanges(), s.changes) << (s.typed ? s.typed : "-") << " " << s.arrow;
    }

    QTest::mouseClick(Control<QPushButton>(page, 1456), Qt::LeftButton);
    minutes->setText("45");
    Tick(Control<QCheckBox>(page, 1384));
    EXPECT_FALSE(minutes->isEnabled());
    EXPECT_FALSE(arrows->isEnabled());
    EXPECT_EQ(minutes->text(), "45");
    Save(page);
    std::map<std::string, std::string> ini = Ini();
    EXPECT_EQ(ini["Audio/AudioAutoCutTimerMode"], "0");
    EXPECT_EQ(ini["Audio/AudioAutoCutTimerLevel"], "45");
}

TEST_F(SettingsPagesTest, EachPrioritysNotificationGoesToItsIndexedKeys) {
    cfg_testing::ScriptedEngine engine;
    StartConnected(true, u"127.0.0.1", engine.port());
    CCFG_PS_AdminSettingsPage* page = Show(&CFGView::AdminPage);
    ASSERT_NE(page, nullptr);
    // Priority i + 1: notify on for even i, audio alert for i 3, not shown for i 1 and 4,
    // acknowledgement for i 0 and 2; the duration 20 + i.
    for (size_t i = 0; i < kCFG_PriorityControls.size(); ++i) {
        const CFG_PriorityControlIds& ids = kCFG_PriorityControls[i];
        auto* duration = Control<QLineEdit>(page, ids.duration);
        auto* acknowledge = Control<QCheckBox>(page, ids.acknowledge);
        EXPECT_FALSE(duration->isEnabled()) << i;
        EXPECT_TRUE(acknowledge->isEnabled()) << i;
        if (i % 2 == 0) Tick(Control<QCheckBox>(page, ids.notify));
        if (i == 3) Tick(Control<QCheckBox>(page, ids.audio_alert));
        EXPECT_EQ(duration->isEnabled(), i % 2 == 0 || i == 3) << i;
        EXPECT_EQ(Control<CFG_UpDownCtrl>(page, ids.spin)->isEnabled(), i % 2 == 0 || i == 3) << i;
        if (duration->isEnabled()) Type(duration, QString::number(20 + i));
        if (i == 0 || i == 2) Tick(acknowledge);
        if (i == 1 || i == 4) Tick(Control<QCheckBox>(page, ids.dont_show));
        EXPECT_EQ(acknowledge->isEnabled(), !(i == 1 || i == 4)) << i;
    }
    Save(page);
    std::map<std::string, std::string> ini = Ini();
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(ini["Event Notification/NotifyOperator" + n], i % 2 == 0 ? "1" : "0") << i;
        EXPECT_EQ(ini["Event Notification/NotifyDuration" + n],
                  i % 2 == 0 || i == 3 ? std::to_string(20 + i) : "10")
            << i;
        EXPECT_EQ(ini["Event Notification/RequireAcknowledge" + n], i == 0 || i == 2 ? "1" : "0") << i;
        EXPECT_EQ(ini["Event Notification/AudioAlert" + n], i == 3 ? "1" : "0") << i;
        EXPECT_EQ(ini["Event Notification/DontShowEvents" + n], i == 1 || i == 4 ? "1" : "0") << i;
    }
}

// A stored 150 shows until the duration edit is left (then 99), and the down arrow at 0 changes
// nothing; the arrows are no use to a priority that neither notifies nor sounds.
TEST_F(SettingsPagesTest, TheDurationsStepAndAreClamped) {
    WriteIni(
        "[Event Notification]\r\nNotifyOperator0=1\r\nNotifyDuration0=150\r\nNotifyOperator1=1\r\n"
        "NotifyDuration1=0\r\n");
    cfg_testing::ScriptedEngine engine;
    StartConnected(true, u"127.0.0.1", engine.port());
    CCFG_PS_AdminSettingsPage* page = Show(&CFGView::AdminPage);
    ASSERT_NE(page, nullptr);
    auto* first = Control<QLineEdit>(page, 1410);
    EXPECT_EQ(first->text(), "150");
    LeaveEdit(first);
    EXPECT_EQ(first->text(), "99");
    EXPECT_TRUE(page->HasChanges());
    QTest::mouseClick(Control<QPushButton>(page, 1456), Qt::LeftButton);
    EXPECT_EQ(first->text(), "150");
    QTest::mouseClick(Control<CFG_UpDownCtrl>(page, 1411)->DownArrow(), Qt::LeftButton);
    EXPECT_EQ(first->text(), "99");

    QTest::mouseClick(Control<QPushButton>(page, 1456), Qt::LeftButton);
    auto* second = Control<QLineEdit>(page, 1412);
    QTest::mouseClick(Control<CFG_UpDownCtrl>(page, 1413)->DownArrow(), Qt::LeftButton);
    EXPECT_EQ(second->text(), "0");
    EXPECT_FALSE(page->HasChanges());
    QTest::mouseClick(Control<CFG_UpDownCtrl>(page, 1413)->UpArrow(), Qt::LeftButton);
    EXPECT_EQ(second->text(), "1");
    EXPECT_TRUE(page->HasChanges());
    // Typing stops at two characters; a negative number comes to 0.
    Type(second, "123");
    EXPECT_EQ(second->text(), "12");
    Type(second, "-4");
    LeaveEdit(second);
    EXPECT_EQ(second->text(), "0");
}

// With the master at 127.0.0.1 (not exactly "localhost") the master's entry is added in front
// of the candidates by the next save; Add then Delete deletes it. With "localhost" the buttons
// stay asleep.
TEST_F(SettingsPagesTest, TheMastersEntryIsAddedOrDeletedByTheNextSave) {
    cfg_testing::ScriptedEngine engine;
    StartConnected(true, u"127.0.0.1", engine.port());
    CCFG_PS_AdminSettingsPage* page = Show(&CFGView::AdminPage);
    ASSERT_NE(page, nullptr);
    const std::string entry = "Depot:127.0.0.1:" + std::to_string(engine.port());
    auto* add = Control<QPushButton>(page, 1559);
    auto* remove = Control<QPushButton>(page, 1560);
    ASSERT_TRUE(add->isEnabled());
    ASSERT_TRUE(remove->isEnabled());
    EXPECT_EQ(page->MasterServerText().toStdString(), "Depot (127.0.0.1)");
    QTest::mouseClick(add, Qt::LeftButton);
    Save(page);
    EXPECT_EQ(IniValue("Storage Server", "MasterStorageServerList0"), entry);
    QTest::mouseClick(add, Qt::LeftButton);
    QTest::mouseClick(remove, Qt::LeftButton);
    Save(page);
    EXPECT_EQ(IniValue("Storage Server", "MasterStorageServerList0"), "<none>");
    EXPECT_EQ(app_->GetMasterServerList().size(), 1u) << "the local entry alone";
    view_.reset();
    app_.reset();

    StartConnected(true, u"localhost", engine.port());
    page = Show(&CFGView::AdminPage);
    EXPECT_FALSE(Control<QPushButton>(page, 1559)->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(page, 1560)->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(page, 1769)->isEnabled());
}

// "Confirm if the layout is saved ..." is a value to save: a save leaves the file's value in
// force, the exit writes the new one.
TEST_F(SettingsPagesTest, TheLayoutQuestionReachesTheFileOnlyAtExit) {
    cfg_testing::ScriptedEngine engine;
    StartConnected(true, u"127.0.0.1", engine.port());
    CCFG_PS_AdminSettingsPage* page = Show(&CFGView::AdminPage);
    ASSERT_NE(page, nullptr);
    auto* confirm = Control<QCheckBox>(page, 1383);
    ASSERT_TRUE(confirm->isChecked());
    Tick(confirm);
    Save(page);
    EXPECT_EQ(IniValue("Layout", "ConfirmSaved"), "1");
    EXPECT_EQ(app_->Settings().ConfirmSaved.load(), 1);
    view_.reset();
    app_.reset();  // the exit
    EXPECT_EQ(IniValue("Layout", "ConfirmSaved"), "0");
}

// The master's details reply with another NAME renames the master in the page's line and the
// window's title; a reply from another server, or for a closed connection, changes nothing.
TEST_F(SettingsPagesTest, TheMastersNewNameReachesTheLineAndTheTitle) {
    cfg_testing::ScriptedEngine engine;
    engine.SetName("Renamed");
    Admin_Options quick;
    quick.poll = 200ms;
    Admin_Mgr::am_GetInstance()->am_SetOptions(quick);
    host_.master_name = u"Start";
    StartConnected(true, u"127.0.0.1", engine.port());
    CCFG_PS_AdminSettingsPage* page = Show(&CFGView::AdminPage);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(platform::qt::pump_events_until(
        [&] { return page->MasterServerText() == "Renamed (127.0.0.1)"; }, 60s))
        << page->MasterServerText().toStdString();
    ASSERT_FALSE(host_.titles.empty());
    EXPECT_EQ(host_.titles.back(), u"Renamed");
    EXPECT_GE(engine.Requests("action=redetails"), 1u);

    // Another server's reply, and one whose connection has closed.
    const size_t titles = host_.titles.size();
    StorageServer elsewhere(u"Elsewhere");
    elsewhere.SetHost(u"10.1.2.3");
    StorageServer master(u"Master");
    master.SetHost(u"localhost");
    auto* other = new Admin_ServerRecord(&elsewhere);
    auto* closed = new Admin_ServerRecord(&master);
    closed->SetClosing();
    const platform::ui::WindowHandle handle = platform::qt::window_handle(page);
    for (Admin_ServerRecord* record : {other, closed}) {
        NvrDocument* doc = nvrxml_alloc_document();
        doc->type = NVR_DOC_GENERAL;
        std::u16string(u"Other").copy(doc->general.name_en, 5);
        ASSERT_TRUE(
            platform::qt::post_message(handle, CFGM_SERVERDETAILS, 0, 0,
                                       platform::thread::make_payload(std::make_unique<AdminReplyMessage>(
                                           record, nullptr, ADMIN_DONE, 0, doc))));
        record->Release();
    }
    QCoreApplication::sendPostedEvents(page, platform::qt::PostedMessageEvent::kind());
    EXPECT_EQ(page->MasterServerText(), "Renamed (127.0.0.1)");
    EXPECT_EQ(host_.titles.size(), titles);
}
