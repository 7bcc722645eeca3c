// The schedule item dialog offscreen: a group item opens no session; an unreachable camera leaves
// the dialog usable (the end label, OK's write-back); Sony and Axis disable their sets; against
// a simulated KX-R6 (version 200): the live preview, the control right and what it enables, the
// presets, the camera put back on Cancel, a white balance the camera takes late, another client
// taking the control right, and "Setup..." opening the camera's page.
#include "nvr/viewer/config/scheduleitem/qt/schedule_item_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/config/scheduleitem/schedule_item_live_session.h"
#include "nvr/viewer/config/tests/camera_server_sim.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/video/audio_window/testing/fake_sound_port.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/video/control_window/ccw_models.h"
#include "nvr/viewer/video/control_window/qt/ccw_child_views.h"
#include "nvr/viewer/video/control_window/qt/mn_camera_control_window.h"
#include "platform-qt/posted_message.h"
#include "platform/clock/clock.h"
#include "platform/component/component.h"
#include "platform-qt/testing/pixels.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/ports.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/observe.h"
#include "sim/server.h"

namespace {

// Drives the real dialog against a loopback port where no camera answers or against a camera
// simulator, and checks both what the widgets show and which requests reach the camera. The
// fixture builds a model server, camera and schedule item, opens the dialog on them and keeps them
// alive until teardown. Tests wait with Eventually for the connection or the control right, then
// act on widgets found by their id. Closing may take a while, because the dialog can wait for a
// status poll, so tests with a simulator wait until the dialog is hidden before they end.
template <class Pred>
bool Eventually(Pred done) {
    // The idle step runs the Qt event loop, so the session's posts and the dialog's timers are
    // handled between two checks. With a plain sleep the awaited state would never come.
    return cfg_testing::Eventually(done, [] { QTest::qWait(20); });
}

camsim::ServerProfile KxR6Camera(const char* address) {
    camsim::ServerProfile p;
    p.family = camsim::Family::KxR6;
    p.address = address;
    p.model = "KX-R6";
    p.firmware = "2.01";
    // One camera, to match the camera number 1 that ModelCamera creates.
    p.cameras.assign(1, camsim::CameraProfile{});
    p.streamFps = 10;
    return p;
}

// The dialog's widgets carry their numeric id as object name, so the number is turned into text
// for the search. The result is null if no child of class W has that name.
template <class W>
W* Item(QWidget& dlg, int id) {
    return dlg.findChild<W*>(QString::number(id));
}

class ScheduleItemDialog : public platform::testing::TempDirTest {
  protected:
    void SetUp() override {
        platform::testing::TempDirTest::SetUp();
        ::setenv("HALVI_REGISTRY", tmp_.path().c_str(), 1);
        ::setenv("HALVI_VIEWER_ROOT", (tmp_.path().string() + "/").c_str(), 1);
        // Created after both variables are set and reset before they are unset, so the settings
        // object lives only while the environment points at the temporary directory.
        settings_ = std::make_unique<nvr_ClientSettings>();
        // Delays run at a twentieth of their length to keep the tests short, while bounds keep
        // their full length. The scale outlives the test, so TearDown sets it back to 1.0.
        kxc_SetDelayScale(0.05);
        kxc_SetBoundScale(1.0);
        // Message boxes and opened addresses are recorded in ui_ for the tests to read. The
        // pointer is to a fixture member, so TearDown has to withdraw it.
        platform::ui::set_ui_services(&ui_);
    }
    void TearDown() override {
        platform::ui::set_ui_services(nullptr);
        kxc_SetDelayScale(1.0);
        // The items were built on their cameras' schedules, so they go before the servers that the
        // cameras belong to.
        items_.clear();
        servers_.clear();
        settings_.reset();
        ::unsetenv("HALVI_VIEWER_ROOT");
        ::unsetenv("HALVI_REGISTRY");
        platform::testing::TempDirTest::TearDown();
    }
    // The model's camera server of `type` at `host`:`port` with camera 1 ("Gate") and its schedule.
    Camera* ModelCamera(int32_t type, const std::string& host, uint16_t port) {
        auto server = std::make_unique<CameraServer>(u"Front", u"", type);
        server->SetHost(platform::text::utf8_to_utf16(host));
        server->SetPort(platform::text::utf8_to_utf16(std::to_string(port)));
        server->SetUser(u"admin");
        server->SetPassword(u"admin");
        // The fixture never deletes the camera itself. The pointer it returns is borrowed and is
        // meant for use only while servers_ holds the server.
        auto* camera = new Camera(u"Gate", u"", 1, server.get());
        server->AddCamera(camera);
        // NewItem builds its item on this schedule, so it has to exist before an item is made.
        camera->CreateSchedule();
        servers_.push_back(std::move(server));
        return camera;
    }
    Camera* ModelCamera(int32_t type, const camsim::CameraServer& sim) { return ModelCamera(type, sim.address(), sim.port()); }
    ScheduleItem* NewItem(Camera& camera) {
        items_.push_back(std::make_unique<ScheduleItem>(camera.GetSchedule()));
        ScheduleItem* item = items_.back().get();
        item->SetWeekdays(0x1);
        item->SetBaseRecording(1);
        // Times are hour * 100 + minute: 800 is 8:00 and 1700 is 17:00.
        item->SetStart(800);
        item->SetEnd(1700);
        return item;
    }
    std::unique_ptr<CCFG_PS_RS_ScheduleItemDlg> Open(AbstractScheduleItem* item, Camera* camera) {
        // The dialog uses the fixture's camera manager, so it must be gone before the fixture is.
        // The tests hold it in a local variable, which sees to that.
        auto dlg = std::make_unique<CCFG_PS_RS_ScheduleItemDlg>(nullptr, &manager_);
        dlg->SetItem(item);
        dlg->SetCamera(camera);
        dlg->SetServerVersion(200);
        dlg->show();
        // Null tells the caller that the window did not appear in time, which is why the tests
        // assert on the result before they use it.
        return QTest::qWaitForWindowExposed(dlg.get()) ? std::move(dlg) : nullptr;
    }
    // The dialog on a new item of a KX-R6 model camera at the simulator.
    std::unique_ptr<CCFG_PS_RS_ScheduleItemDlg> OpenOnKxR6(const camsim::CameraServer& sim) {
        Camera* camera = ModelCamera(NVR_CAMSVR_TYPE_KX_R6, sim);
        return Open(NewItem(*camera), camera);
    }
    // A new item of a KX-R6 model camera at the simulator that tries white balance `code`.
    ScheduleItem* WhiteBalanceItem(const camsim::CameraServer& sim, int32_t code, Camera*& camera) {
        camera = ModelCamera(NVR_CAMSVR_TYPE_KX_R6, sim);
        ScheduleItem* item = NewItem(*camera);
        item->SetControl(kWhiteBalanceOption, 1);
        item->SetControl(kWhiteBalance, code);
        return item;
    }
    // Until the dialog holds the camera's control right with its settings applied.
    bool Controlled(CCFG_PS_RS_ScheduleItemDlg& dlg) {
        // The white-balance rounds must be over as well. Otherwise a test would count requests or
        // read the camera's state while the dialog is still writing to it.
        return Eventually([&] { return dlg.IsConnected() && dlg.HasControl() && !dlg.WhiteBalanceRoundsRunning(); });
    }

    std::unique_ptr<nvr_ClientSettings> settings_;
    platform::ui::RecordingUiServices ui_;
    KXC_CameraMgr manager_;
    std::vector<std::unique_ptr<CameraServer>> servers_;
    std::vector<std::unique_ptr<ScheduleItem>> items_;
};

}  // namespace

TEST_F(ScheduleItemDialog, GroupItemOpensNoSessionAndDisablesTheCameraControls) {
    Camera* a = ModelCamera(NVR_CAMSVR_TYPE_KX_R6, "127.0.0.9", 1);
    ScheduleGroup group;
    // One member is enough: the title speaks of multiple cameras because the item is a group, not
    // because of how many it holds.
    group.AddMember(NewItem(*a));
    const auto dlg = Open(&group, a);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "Add Schedule Item - multiple cameras");
    EXPECT_EQ(dlg->Session(), nullptr);
    for (int id : {kSI_Continuous, kSI_Motion, kSI_Sensor, kSI_Night, kSI_Compensation, kSI_Preset, kSI_Quality,
                   kSI_StartControl, kSI_Setup})
        EXPECT_FALSE(Item<QWidget>(*dlg, id)->isEnabled()) << id;
    // No MPEG-4 for a group.
    EXPECT_EQ(Item<QComboBox>(*dlg, kSI_Resolution)->findText("MPEG-4"), -1);
}

TEST_F(ScheduleItemDialog, UnreachableCameraLeavesTheEditorUsable) {
    // No camera answers on this port, so the test covers a dialog whose connection cannot succeed.
    const uint16_t closed = platform::testing::free_loopback_port();
    Camera* camera = ModelCamera(NVR_CAMSVR_TYPE_KX_R6, "127.0.0.9", closed);
    ScheduleItem* item = NewItem(*camera);
    const auto dlg = Open(item, camera);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "Add Schedule Item - Gate");
    // The session object exists even when the camera cannot be reached, so a session that is not
    // null does not mean a connection.
    ASSERT_NE(dlg->Session(), nullptr);
    auto* preset = Item<QComboBox>(*dlg, kSI_Preset);
    // Only the fixed first entry is there. The presets come from the camera, and with a simulator
    // the same list has three entries.
    EXPECT_EQ(preset->count(), 1);
    EXPECT_EQ(Item<QComboBox>(*dlg, kSI_Resolution)->findText("MPEG-4"), 4);

    // An end that is earlier on the clock than the start belongs to the next day. From 23:50 to
    // 0:05 is 15 minutes, just the shortest length that OK accepts. An end of 23:55 falls on the
    // same day and changes the label back.
    Item<QTimeEdit>(*dlg, kSI_StartTime)->setTime(QTime(23, 50));
    Item<QTimeEdit>(*dlg, kSI_EndTime)->setTime(QTime(0, 5));
    EXPECT_EQ(Item<QLabel>(*dlg, kSI_EndLabel)->text(), "End (Next Day)");
    Item<QTimeEdit>(*dlg, kSI_EndTime)->setTime(QTime(23, 55));
    EXPECT_EQ(Item<QLabel>(*dlg, kSI_EndLabel)->text(), "End");
    Item<QTimeEdit>(*dlg, kSI_EndTime)->setTime(QTime(0, 5));
    dlg->accept();
    ASSERT_TRUE(Eventually([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_TRUE(dlg->IsModified());
    // 23:50 is stored as 23 * 100 + 50 = 2350, and 0:05 as 0 * 100 + 5 = 5.
    EXPECT_EQ(item->GetStart(), 2350);
    EXPECT_EQ(item->GetEnd(), 5);
    // No preset was chosen, so OK stores the item without a camera position.
    EXPECT_EQ(item->GetRecordSettings().GetPositionMode(), CustomRecordSettings::kNoPosition);
    EXPECT_TRUE(ui_.box_texts().empty());  // connection failures are only logged
}

TEST_F(ScheduleItemDialog, OkRefusesATooShortItemAndStaysOpen) {
    Camera* camera = ModelCamera(NVR_CAMSVR_TYPE_KX_R6, "127.0.0.9", platform::testing::free_loopback_port());
    ScheduleItem* item = NewItem(*camera);
    const auto dlg = Open(item, camera);
    ASSERT_NE(dlg, nullptr);
    Item<QTimeEdit>(*dlg, kSI_StartTime)->setTime(QTime(8, 0));
    // 8:00 to 8:10 is 10 minutes, which is under the limit of 15.
    Item<QTimeEdit>(*dlg, kSI_EndTime)->setTime(QTime(8, 10));
    dlg->accept();
    EXPECT_TRUE(dlg->isVisible());
    // The box is recorded and not shown, so accept returns at once and the refusal can be checked
    // right here.
    ASSERT_EQ(ui_.box_texts().size(), 1u);
    EXPECT_EQ(ui_.box_texts()[0],
              u"Schedule items must be at least 15 minutes long. Please check your settings and try again.");
    EXPECT_EQ(item->GetStart(), 800);
    dlg->reject();
}

TEST_F(ScheduleItemDialog, SonyAndAxisDisableTheirSets) {
    struct Case {
        int32_t type;
        std::vector<int> disabled;
        std::vector<int> enabled;
    };
    const Case cases[] = {
        {NVR_CAMSVR_TYPE_SNC_DF40N, {kSI_Compensation, kSI_Night, kSI_Resolution, kSI_Outputs, kSI_Preset}, {}},
        {NVR_CAMSVR_TYPE_AXIS_241Q, {kSI_Compensation, kSI_Night, kSI_Resolution, kSI_Outputs, kSI_Preset}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // No camera answers here either, so these sets have to be off without a connection. In the
        // table test an unconnected KX-R6 keeps its outputs, so that entry depends on the type.
        Camera* camera = ModelCamera(c.type, "127.0.0.9", platform::testing::free_loopback_port());
        const auto dlg = Open(NewItem(*camera), camera);
        ASSERT_NE(dlg, nullptr);
        for (int id : c.disabled) EXPECT_FALSE(Item<QWidget>(*dlg, id)->isEnabled()) << id;
        dlg->reject();
    }
}

TEST_F(ScheduleItemDialog, KxR6LivePreviewControlAndPresets) {
    // The simulator is declared before the dialog and so outlives it, which lets the dialog end
    // its session against a camera that is still there.
    camsim::CameraServer sim(KxR6Camera("127.0.0.9"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    const auto dlg = OpenOnKxR6(sim);
    ASSERT_NE(dlg, nullptr);
    // The recorded message boxes are printed on failure, since they may tell why the control right
    // was not obtained.
    ASSERT_TRUE(Controlled(*dlg)) << ::testing::PrintToString(ui_.box_texts());
    // A second picture shows that the stream keeps running and did not stop after the first one.
    ASSERT_TRUE(Eventually([&] { return dlg->PreviewFrames() >= 2; }));
    for (int id : {kSI_FocusOption, kSI_WbOption, kSI_ExposureOption, kSI_ShadeOption, kSI_Preset, kSI_Resolution})
        EXPECT_TRUE(Item<QWidget>(*dlg, id)->isEnabled()) << id;
    // "Start Control" is offered only while the right is not held, so it is off exactly when the
    // live controls are on.
    EXPECT_FALSE(Item<QWidget>(*dlg, kSI_StartControl)->isEnabled());
    auto* preset = Item<QComboBox>(*dlg, kSI_Preset);
    // The fixed first entry plus the two presets of the simulator's default camera.
    ASSERT_EQ(preset->count(), 3);
    EXPECT_EQ(preset->itemText(1), "Home");
    EXPECT_EQ(preset->itemText(2), "Door");
    EXPECT_EQ(Item<QComboBox>(*dlg, kSI_Night)->count(), 4);  // "Auto" for the KX-R6
    // The preview shows the camera's picture, not an empty frame.
    QTest::qWait(100);
    QWidget* frame = Item<QWidget>(*dlg, kSI_Preview);
    const QImage shot = frame->grab().toImage();
    // The rectangle starts 20 pixels inside the widget, so that its border does not count as
    // picture.
    const QRect inner(20, 20, 280, 200);
    // Counts the pixels that have the colour of the top left one. A frame of a single colour would
    // give all 280 * 200 = 56000, so any smaller count means that something is drawn.
    EXPECT_LT(platform::qt::CountColour(shot, inner, shot.pixelColor(inner.topLeft())), inner.width() * inner.height());

    // Another client takes the right: "Start Control" comes back, the live controls go.
    sim.takeControlAsOther();
    // The session's callback only posts the new state, so the dialog learns of the loss once the
    // event loop has run.
    ASSERT_TRUE(Eventually([&] { return !dlg->HasControl(); }));
    EXPECT_TRUE(Item<QWidget>(*dlg, kSI_StartControl)->isEnabled());
    for (int id : {kSI_FocusOption, kSI_WbOption, kSI_ExposureOption, kSI_ShadeOption, kSI_Preset})
        EXPECT_FALSE(Item<QWidget>(*dlg, id)->isEnabled()) << id;
    dlg->reject();
    ASSERT_TRUE(Eventually([&] { return !dlg->isVisible(); }));
}

TEST_F(ScheduleItemDialog, ControlRightSetsTheCompensationAndTheSpeedsAgain) {
    struct Case {
        const char* what;
        int32_t level;  // the item's compensation (0: not specified)
    };
    for (const Case c : {Case{"a chosen level goes to the camera", 2}, Case{"none: the camera's own is kept", 0}}) {
        SCOPED_TRACE(c.what);
        camsim::CameraServer sim(KxR6Camera("127.0.0.9"));
        ASSERT_TRUE(cfg_testing::Started(sim));
        Camera* camera = ModelCamera(NVR_CAMSVR_TYPE_KX_R6, sim);
        ScheduleItem* item = NewItem(*camera);  // no preset: nothing else sends the level
        RecordSettings settings;
        // The level sits in the position, which sits in the record settings. Both are copied,
        // changed and set back from the inside out; the item changes only with SetRecordSettings.
        settings.AssignRecord(item->GetRecordSettings());
        PTZSettings position;
        position.Assign(settings.GetPosition());
        position.SetBacklightLevel(c.level);
        settings.SetPosition(position);
        item->SetRecordSettings(settings);
        const auto dlg = Open(item, camera);
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(Controlled(*dlg));
        // Borrowed from the dialog's session, so it is used only before the dialog is closed.
        KXC_CameraObject* session = dlg->Session()->GetSession();
        if (c.level != 0) {
            // Exactly one request: obtaining the right sends the level once and does not repeat
            // it.
            EXPECT_EQ(cfg_testing::RequestsNaming(sim, "ae.brightness=-4"), 1u);  // level 2 on a KX-R6
            EXPECT_EQ(dlg->StoredBacklightLevel(), c.level);
        } else {
            // Level 0 sends nothing. The dialog then keeps the level that the session reports for
            // camera 1, which must not be 0 itself.
            EXPECT_EQ(cfg_testing::RequestsNaming(sim, "ae.brightness"), 0u);
            EXPECT_EQ(dlg->StoredBacklightLevel(), session->GetBacklightLevel(1));
            EXPECT_NE(dlg->StoredBacklightLevel(), 0);
        }
        // The speeds are set again from the classes the camera is in (pan/tilt, then zoom).
        EXPECT_TRUE(Eventually([&] {
            return cfg_testing::RequestsNaming(sim, "&pan=") > 0 && cfg_testing::RequestsNaming(sim, "&zoom=") > 0;
        }));
        dlg->reject();
        ASSERT_TRUE(Eventually([&] { return !dlg->isVisible(); }));
    }
}

TEST_F(ScheduleItemDialog, PanelShowsTheItemsSettingsAndOkWritesItsValues) {
    camsim::CameraServer sim(KxR6Camera("127.0.0.9"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    Camera* camera = nullptr;
    ScheduleItem* item = WhiteBalanceItem(sim, 5, camera);
    const auto dlg = Open(item, camera);
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(Controlled(*dlg));
    CMN_CCW_WBView* wb = dlg->Panel()->WBView();
    // The panel took mode 5 from the item, so the 6 checked at the end can only come from the
    // choice made below.
    EXPECT_EQ(wb->Mode(), 5);
    // The administrator picks another white balance in the panel; OK stores it in the item.
    const int entry = ccw_WhiteBalanceEntryOfMode(wb->IsNewerList(), 6);
    ASSERT_GE(entry, 0);
    wb->ModeList()->setCurrentIndex(entry);
    // Qt sends activated only when a user picks an entry, not for setCurrentIndex, so the test
    // emits it to make the panel act on the choice.
    emit wb->ModeList()->activated(entry);
    dlg->accept();
    ASSERT_TRUE(Eventually([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(item->GetControl(kWhiteBalance), 6);
}

TEST_F(ScheduleItemDialog, CancelPutsTheCameraBack) {
    camsim::CameraServer sim(KxR6Camera("127.0.0.9"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    // Copied before the dialog opens, because the dialog starts to change the camera as soon as it
    // has the control right.
    const camsim::CameraProfile before = sim.camera(1);
    Camera* camera = ModelCamera(NVR_CAMSVR_TYPE_KX_R6, sim);
    ScheduleItem* item = NewItem(*camera);
    // Each option switches its group of settings on, and the values that follow say what the
    // dialog tries on the camera.
    item->SetControl(kExposureOption, 1);
    item->SetControl(kExposureMode, 3);  // manual
    item->SetControl(kIris, 5);
    item->SetControl(kWhiteBalanceOption, 1);
    item->SetControl(kWhiteBalance, 4);
    RecordSettings settings;
    settings.AssignRecord(item->GetRecordSettings());
    // The night mode belongs to the record settings and not to the controls, so it takes the way
    // over a changed copy.
    settings.SetNightMode(1);
    item->SetRecordSettings(settings);
    const auto dlg = Open(item, camera);
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(Controlled(*dlg));
    // The dialog tried the item's settings on the camera...
    ASSERT_TRUE(Eventually([&] { return sim.camera(1).exposureMode != before.exposureMode; }));
    EXPECT_NE(sim.camera(1).whiteBalance, before.whiteBalance);
    EXPECT_NE(sim.camera(1).night, before.night);
    dlg->reject();
    ASSERT_TRUE(Eventually([&] { return !dlg->isVisible(); }));
    // ... and put back what it read at connection.
    const camsim::CameraProfile after = sim.camera(1);
    EXPECT_EQ(after.exposureMode, before.exposureMode);
    EXPECT_EQ(after.whiteBalance, before.whiteBalance);
    EXPECT_EQ(after.night, before.night);
    // The item sets no focus, so this checks that closing leaves the focus mode as it was.
    EXPECT_EQ(after.focusMode, before.focusMode);
}

TEST_F(ScheduleItemDialog, WhiteBalanceTakenLateIsWrittenAgainEveryRound) {
    struct Case {
        int sticky;
        size_t writes;
    };
    // With 3 writes that do not take, the fourth one does, which makes 4. With 40 the white
    // balance does not take within the rounds, and the dialog gives up after 32 writes.
    for (const Case c : {Case{3, 4}, Case{40, 32}}) {
        SCOPED_TRACE(c.sticky);
        camsim::ServerProfile p = KxR6Camera("127.0.0.9");
        p.wbStickyWrites = c.sticky;
        camsim::CameraServer sim(p);
        ASSERT_TRUE(cfg_testing::Started(sim));
        Camera* camera = nullptr;
        ScheduleItem* item = WhiteBalanceItem(sim, 5, camera);
        const auto dlg = Open(item, camera);
        ASSERT_NE(dlg, nullptr);
        // Controlled would wait until the rounds are over, and the loop below would have nothing
        // left to watch.
        ASSERT_TRUE(Eventually([&] { return dlg->HasControl(); }));
        int paints = 0;
        // The rounds run on the timer: the dialog keeps painting meanwhile.
        while (dlg->WhiteBalanceRoundsRunning()) {
            dlg->repaint();
            ++paints;
            QTest::qWait(20);
        }
        // At least one pass shows that the rounds were still running after the right was obtained,
        // so they did not block the event loop.
        EXPECT_GT(paints, 0);
        EXPECT_EQ(cfg_testing::RequestsNaming(sim, "&wb="), c.writes);
        dlg->reject();
        ASSERT_TRUE(Eventually([&] { return !dlg->isVisible(); }));
    }
}

TEST_F(ScheduleItemDialog, SetupOpensTheCameraPage) {
    camsim::CameraServer sim(KxR6Camera("127.0.0.9"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    const auto dlg = OpenOnKxR6(sim);
    ASSERT_NE(dlg, nullptr);
    // The connection is enough here, as the test does not wait for the control right before it
    // clicks "Setup...".
    ASSERT_TRUE(Eventually([&] { return dlg->IsConnected(); }));
    QTest::mouseClick(Item<QPushButton>(*dlg, kSI_Setup), Qt::LeftButton);
    const std::u16string url = u"http://127.0.0.9:" + platform::text::utf8_to_utf16(std::to_string(sim.port())) + u"/";
    ASSERT_EQ(ui_.opened_urls(), std::vector<std::u16string>{url});
    // Opening the page counts as a change, although no field of the item was touched.
    EXPECT_TRUE(dlg->IsModified());
    dlg->reject();
    ASSERT_TRUE(Eventually([&] { return !dlg->isVisible(); }));
    // The address the dialog opened, fetched as a browser would.
    if (!platform::testing::have_tool("curl")) {
        // A missing tool fails the test in CI and skips the rest elsewhere. The checks on the
        // opened address have already run by then.
        if (platform::testing::in_ci()) FAIL() << "curl is missing";
        GTEST_SKIP() << "curl is not installed: the opened page is not fetched";
    }
    // The page body is thrown away and only the HTTP status is printed. The login is the one that
    // ModelCamera gives the server.
    const std::string out = platform::testing::run("curl -s -o /dev/null -w '%{http_code}' -u admin:admin '" +
                                                   platform::text::utf16_to_utf8(url) + "'");
    EXPECT_EQ(out, "200");
}

TEST_F(ScheduleItemDialog, SetupPagesOfSonyAndTheKxR3) {
    camsim::ServerProfile p;
    p.family = camsim::Family::Sony;
    p.address = "127.0.0.9";
    p.cameras.assign(1, camsim::CameraProfile{});
    camsim::CameraServer sim(p);
    ASSERT_TRUE(cfg_testing::Started(sim));
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    const char* lang = std::getenv("LANG");
    // Copied into a string, because the pointer from getenv may no longer be valid after the
    // setenv that follows. An unset variable becomes an empty string.
    const std::string saved = lang != nullptr ? lang : "";
    ::setenv("LANG", "ja_JP.UTF-8", 1);
    Camera* sony = ModelCamera(NVR_CAMSVR_TYPE_SNC_DF40N, sim);
    const auto dlg = Open(NewItem(*sony), sony);
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(Eventually([&] { return dlg->IsConnected(); }));
    QTest::mouseClick(Item<QPushButton>(*dlg, kSI_Setup), Qt::LeftButton);
    // LANG stays changed from before the dialog opens until after the click, so the language holds
    // whichever moment it is read. An empty saved value ends as unset.
    saved.empty() ? ::unsetenv("LANG") : ::setenv("LANG", saved.c_str(), 1);
    const std::u16string url =
        u"http://127.0.0.9:" + platform::text::utf8_to_utf16(std::to_string(sim.port())) + u"/ja/index.html";
    EXPECT_EQ(ui_.opened_urls(), std::vector<std::u16string>{url});
    dlg->reject();
    ASSERT_TRUE(Eventually([&] { return !dlg->isVisible(); }));

    // The KX-R3 has no page here.
    Camera* r3 = ModelCamera(NVR_CAMSVR_TYPE_KX_R3, "127.0.0.9", platform::testing::free_loopback_port());
    const auto other = Open(NewItem(*r3), r3);
    ASSERT_NE(other, nullptr);
    QTest::mouseClick(Item<QPushButton>(*other, kSI_Setup), Qt::LeftButton);
    // Still the one address of the Sony camera: the click on the KX-R3 dialog opened nothing.
    EXPECT_EQ(ui_.opened_urls().size(), 1u);
    other->reject();
}

TEST_F(ScheduleItemDialog, KxR1GetsNoFocusWriteOnClose) {
    camsim::ServerProfile p;
    p.family = camsim::Family::Classic;
    p.address = "127.0.0.9";
    p.model = "KX-R1";
    p.firmware = "2.01";
    p.cameras.assign(1, camsim::CameraProfile{});
    camsim::CameraServer sim(p);
    ASSERT_TRUE(cfg_testing::Started(sim));
    Camera* camera = ModelCamera(NVR_CAMSVR_TYPE_KX_R1, sim);
    const auto dlg = Open(NewItem(*camera), camera);
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(Eventually([&] { return dlg->IsConnected(); }));
    // No focus mode was read at connection, so the restore plan has no value to write back.
    EXPECT_FALSE(dlg->RestorePlan().focusMode.read);
    // Counted just before closing, so focus requests made earlier do not matter and only those
    // caused by reject would show.
    const size_t before = cfg_testing::RequestsNaming(sim, "focus");
    dlg->reject();
    ASSERT_TRUE(Eventually([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(cfg_testing::RequestsNaming(sim, "focus"), before);
    EXPECT_EQ(sim.camera(1).focusMode, "auto");
}

TEST_F(ScheduleItemDialog, OkWaitsForARunningStatusPoll) {
    struct Case {
        const char* what;
        // A delayed poll ends by itself. A stalled one does not, so its row sets drop and the test
        // cuts the connections to end it.
        camsim::FaultKind fault;
        int param;
        int count;
        bool drop;
    };
    const Case cases[] = {
        {"a slow poll", camsim::FaultKind::Delay, 1500, 1000, false},
        {"a poll that hangs until the connection drops", camsim::FaultKind::Stall, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camsim::CameraServer sim(KxR6Camera("127.0.0.9"));
        ASSERT_TRUE(cfg_testing::Started(sim));
        Camera* camera = ModelCamera(NVR_CAMSVR_TYPE_KX_R6, sim);
        ScheduleItem* item = NewItem(*camera);
        const auto dlg = Open(item, camera);
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(Controlled(*dlg));
        camsim::Fault fault;
        fault.kind = c.fault;
        fault.match = "NightMode";
        fault.count = c.count;
        fault.param = c.param;
        // Injected only once the dialog has control, so that connecting and applying the item's
        // settings are not held up.
        sim.injectFault(fault);
        KXC_CameraObject* session = dlg->Session()->GetSession();
        // Waits until a poll is under way. Without one, OK could close the dialog at once and the
        // wait would not be tested.
        ASSERT_TRUE(Eventually([&] { return session->GetStatusPolling() == 2; }));
        // NewItem ends at 17:00, so the 1800 read below proves that OK wrote the item.
        Item<QTimeEdit>(*dlg, kSI_EndTime)->setTime(QTime(18, 0));
        dlg->accept();
        // No events are handled between accept and this check, so it shows that accept itself
        // returned with the dialog still open.
        EXPECT_TRUE(dlg->isVisible());  // waits for the poll
        EXPECT_EQ(item->GetEnd(), 1800);  // OK's write-back ran once, before the wait
        if (c.drop) sim.dropConnections();
        ASSERT_TRUE(Eventually([&] { return !dlg->isVisible(); }));
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        // Waiting for the poll, and even losing the connection, brings up no message box.
        EXPECT_TRUE(ui_.box_texts().empty());
    }
}

TEST_F(ScheduleItemDialog, ClosingGivesUpOnAHungPollAfterTenSeconds) {
    camsim::CameraServer sim(KxR6Camera("127.0.0.9"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    platform::clock::FakeClock clock;
    Camera* camera = ModelCamera(NVR_CAMSVR_TYPE_KX_R6, sim);
    // Built by hand instead of with Open, because the clock has to be set before the dialog is
    // shown. The clock is declared first and so outlives the dialog.
    auto dlg = std::make_unique<CCFG_PS_RS_ScheduleItemDlg>(nullptr, &manager_);
    dlg->SetItem(NewItem(*camera));
    dlg->SetCamera(camera);
    dlg->SetServerVersion(200);
    dlg->SetClock(clock);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    ASSERT_TRUE(Controlled(*dlg));
    camsim::Fault fault;
    fault.kind = camsim::FaultKind::Stall;  // the poll never ends
    fault.match = "NightMode";
    fault.count = 1;
    sim.injectFault(fault);
    KXC_CameraObject* session = dlg->Session()->GetSession();
    ASSERT_TRUE(Eventually([&] { return session->GetStatusPolling() == 2; }));
    // Giving up switches the poll off; the hung connection is then dropped so that the session
    // ends without waiting for its time-out.
    std::atomic<bool> stop{false};
    // A thread of its own does this, since the main thread may be held up ending the session while
    // the poll hangs. The stop flag ends the loop if polling never reaches 0, so that join
    // returns.
    std::thread dropper([&] {
        while (!stop && session->GetStatusPolling() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sim.dropConnections();
    });
    const auto started = std::chrono::steady_clock::now();
    dlg->reject();
    // One millisecond short of the bound of 10000. The wait that follows is real time for the
    // dialog's retries, which must find the bound not yet reached; the single millisecond after it
    // reaches the bound exactly. The reject comes before both, so that the time counts from there.
    clock.advance(platform::clock::Millis{9999});
    QTest::qWait(1200);  // two retries inside the bound
    EXPECT_TRUE(dlg->isVisible());
    clock.advance(platform::clock::Millis{1});
    EXPECT_TRUE(Eventually([&] { return !dlg->isVisible(); }));
    // The dialog's clock decided, not the machine's: those 10 s have not passed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    stop = true;
    dropper.join();
    // Giving up on the poll still ends the dialog with the result that was asked for.
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST_F(ScheduleItemDialog, AudioQuestionKeepsTheDialogOpenAndCachesItsAnswer) {
    Camera* camera = ModelCamera(NVR_CAMSVR_TYPE_KX_R6, "127.0.0.9", platform::testing::free_loopback_port());
    // Stands in for the audio control: it counts the calls, answers from cam_input and runs
    // during_reading in the middle of the question.
    audio_window::testing::FakeControl control;
    platform::clock::FakeClock clock;
    auto dlg = std::make_unique<CCFG_PS_RS_ScheduleItemDlg>(nullptr, &manager_);
    dlg->SetItem(NewItem(*camera));
    dlg->SetCamera(camera);
    dlg->SetServerVersion(200);
    dlg->SetAudioControl(&control);
    dlg->SetClock(clock);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    auto* audio = Item<QCheckBox>(*dlg, kSI_Audio);
    audio->setEnabled(true);  // the first picture would enable it
    std::vector<bool> enabledInside;
    control.during_reading = [&] {
        // Records the audio box and the widgets named 1 and 2 while the question is running.
        // Exactly three entries afterwards mean that the hook ran once.
        for (int id : {kSI_Audio, 1, 2}) enabledInside.push_back(Item<QWidget>(*dlg, id)->isEnabled());
        dlg->reject();  // closing is refused while the camera is asked
    };
    control.cam_input = 0;  // the camera sends no sound
    QTest::mouseClick(audio, Qt::LeftButton);
    EXPECT_EQ(enabledInside, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(dlg->isVisible());
    // Disabled only for the length of the question: the same widget was recorded as off inside it.
    EXPECT_TRUE(Item<QWidget>(*dlg, 1)->isEnabled());
    EXPECT_EQ(control.count("CamServ_GetSoundInOutSettings"), 1u);
    EXPECT_EQ(control.number(soundport::kDispPriority), 100);
    EXPECT_EQ(control.number(soundport::kDispProxyPort), 3128);
    ASSERT_EQ(ui_.box_texts().size(), 1u);
    EXPECT_EQ(ui_.box_texts()[0],
              u"The audio transmission function of the camera is not available.\nPlease confirm the camera settings.");
    EXPECT_TRUE(audio->isChecked());  // the check keeps the user's choice

    // Within 500 ms the answer is the cached one; later the camera is asked again.
    control.during_reading = nullptr;
    control.cam_input = 1;
    QTest::mouseClick(audio, Qt::LeftButton);  // off: nothing asked
    clock.advance(platform::clock::Millis{499});
    // Turns the box on again at 499 ms. The camera would now answer 1, yet a second message
    // appears and the count stays at 1, so the answer came from the cache.
    QTest::mouseClick(audio, Qt::LeftButton);
    EXPECT_EQ(control.count("CamServ_GetSoundInOutSettings"), 1u);
    EXPECT_EQ(ui_.box_texts().size(), 2u);
    QTest::mouseClick(audio, Qt::LeftButton);
    // Brings the age to 499 + 1 = 500 ms, which is no longer within the limit. The use of the
    // cached answer at 499 ms did not renew it.
    clock.advance(platform::clock::Millis{1});
    QTest::mouseClick(audio, Qt::LeftButton);
    EXPECT_EQ(control.count("CamServ_GetSoundInOutSettings"), 2u);
    EXPECT_EQ(ui_.box_texts().size(), 2u);  // it sends sound: no message
    dlg->reject();
}

TEST_F(ScheduleItemDialog, ControlShowsTheDialogsOwnPanel) {
    camsim::CameraServer sim(KxR6Camera("127.0.0.9"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    const auto dlg = OpenOnKxR6(sim);
    ASSERT_NE(dlg, nullptr);
    ASSERT_NE(dlg->Panel(), nullptr);
    // The panel exists from the start and stays hidden until the button is clicked.
    EXPECT_FALSE(dlg->Panel()->IsShown());
    // The button becomes usable only some time after opening, and a click on a disabled button
    // would do nothing.
    ASSERT_TRUE(Eventually([&] { return Item<QWidget>(*dlg, kSI_Control)->isEnabled(); }));
    QTest::mouseClick(Item<QPushButton>(*dlg, kSI_Control), Qt::LeftButton);
    EXPECT_TRUE(dlg->Panel()->IsShown());
    EXPECT_EQ(dlg->Panel()->Owner(), platform::qt::window_handle(dlg.get()));
    dlg->reject();
    ASSERT_TRUE(Eventually([&] { return !dlg->isVisible(); }));
    // Closing also gives up the panel, so a pointer taken from Panel() earlier must not be used
    // after this.
    EXPECT_EQ(dlg->Panel(), nullptr);
}

// The audio control itself (libSoundPort.so registered into the test's registry) asking the
// simulated camera: without the "sends audio" bit 447, with it no message.
TEST_F(ScheduleItemDialog, AudioQuestionThroughSoundPortAskTheCamera) {
    std::string why;
    // Registered once for both passes, and asserted because the dialog gets no control through
    // SetAudioControl here and depends on the registered one.
    ASSERT_EQ(platform::component::register_library(SOUNDPORT_LIBRARY, false, &why), platform::component::kOk) << why;
    for (const bool noSend : {true, false}) {
        SCOPED_TRACE(noSend ? "audio-no-send" : "sends audio");
        camsim::ServerProfile p = KxR6Camera("127.0.0.9");
        p.audio = true;
        camsim::CameraServer sim(p);
        ASSERT_TRUE(cfg_testing::Started(sim));
        if (noSend) {
            camsim::Fault fault;
            fault.kind = camsim::FaultKind::AudioNoSend;
            // Large enough to cover repeated questions in this pass. The simulator is made anew
            // for each pass, so the second one starts without the fault.
            fault.count = 100;
            sim.injectFault(fault);
        }
        Camera* camera = ModelCamera(NVR_CAMSVR_TYPE_KX_R6, sim);
        const auto dlg = Open(NewItem(*camera), camera);
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(Eventually([&] { return dlg->IsConnected(); }));
        // The recorded boxes add up over both passes, so each pass compares with its own starting
        // count.
        const size_t boxes = ui_.box_texts().size();
        auto* audio = Item<QCheckBox>(*dlg, kSI_Audio);
        // Switched on by hand so that the click works without waiting for the first picture.
        audio->setEnabled(true);
        QTest::mouseClick(audio, Qt::LeftButton);
        // Proves that the question really reached the camera, which matters in the second pass,
        // where no message box would show it.
        EXPECT_GT(cfg_testing::RequestsNaming(sim, "/-qvaudio-01-/info"), 0u);
        // One more box when the camera does not send sound, and none when it does.
        EXPECT_EQ(ui_.box_texts().size(), boxes + (noSend ? 1 : 0));
        dlg->reject();
        ASSERT_TRUE(Eventually([&] { return !dlg->isVisible(); }));
    }
}
