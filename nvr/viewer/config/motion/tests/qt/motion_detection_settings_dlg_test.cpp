// The motion detection settings dialog offscreen against the simulator, whose camera films a still
// background with a rectangle moving through the left half: a KX-R6 with "Camera Server" and the
// notice flag shows the live picture and four area tabs; a classic camera one "Recording Settings"
// tab, its region dragged by whole blocks with the record following; the level bar moves for a
// region over the rectangle and stays 0 away from it;
// the details flag's start; OK's refusals; the camera-side tool started through a stub program
// (each value one argument, read back whole by the tool's own command-line routines).
#include "nvr/viewer/config/motion/qt/motion_detection_settings_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/config/controls/qt/prgrs_detect_area.h"
#include "nvr/viewer/config/motion/qt/area_selector.h"
#include "nvr/viewer/config/motion/qt/motion_property_page.h"
#include "nvr/viewer/config/motion/tests/motion_oracle.h"
#include "nvr/viewer/config/tests/camera_server_sim.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/nvr_registry.h"
#include "nvr/viewer/foundation/nvr_tool_helper.h"
#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "platform-qt/testing/event_pump.h"
#include "platform-qt/testing/pixels.h"
#include "platform/cmdline/cmdline.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/observe.h"
#include "sim/server.h"

namespace {

// Runs the Qt event loop for 20 ms between polls. The dialog's paints, timers and queued signals
// need that loop, so a plain sleep here would leave the awaited state unreached.
template <class Pred>
bool Eventually(Pred done) {
    return cfg_testing::Eventually(done, [] { QTest::qWait(20); });
}

// A camera of the family whose scene moves a 96-pixel rectangle right through the left half.
camsim::ServerProfile SceneCamera(camsim::Family family, const char* address) {
    // Motion detection on the camera side starts disabled for a KX-R6 and enabled for the other
    // families. The single scene object is the only thing that moves, so a level or count above
    // zero can only come from it.
    camsim::ServerProfile p;
    p.family = family;
    p.address = address;
    if (family == camsim::Family::KxR6) p.model = "KX-R6";
    p.firmware = "2.01";
    p.cameras.assign(1, camsim::CameraProfile{});
    p.md.enabled = family != camsim::Family::KxR6;
    p.md.counter = false;
    p.md.objects = {camsim::SceneObject{32, 192, 96, 96, 8, 0, -1}};
    p.streamFps = 10;
    return p;
}

class MotionDialog : public platform::testing::TempDirTest {
  protected:
    // The two environment variables are set before the settings and the record are constructed, so
    // these never start up against the user's own files. The recording UI services take message
    // boxes as text, which lets a refusal be read back instead of blocking the run.
    void SetUp() override {
        platform::testing::TempDirTest::SetUp();
        ::setenv("HALVI_REGISTRY", tmp_.path().c_str(), 1);
        ::setenv("HALVI_VIEWER_ROOT", (tmp_.path().string() + "/").c_str(), 1);  // its ini stays here
        settings_ = std::make_unique<nvr_ClientSettings>();
        record_ = std::make_unique<MotionDetectionSettings>();
        kxc_SetDelayScale(0.05);
        kxc_SetBoundScale(1.0);  // the waits for the camera keep what a loaded machine needs
        platform::ui::set_ui_services(&ui_);
    }
    // Undoes SetUp in reverse: the record and the settings go while the environment still points
    // at the temporary folder. The delay scale is process-wide and returns to 1.0 so that later
    // tests do not inherit the shortened delays.
    void TearDown() override {
        platform::ui::set_ui_services(nullptr);
        kxc_SetDelayScale(1.0);
        record_.reset();
        settings_.reset();
        ::unsetenv("HALVI_VIEWER_ROOT");
        ::unsetenv("HALVI_REGISTRY");
        platform::testing::TempDirTest::TearDown();
    }
    // The model's camera server of `type` at the simulator's address, with camera 1.
    Camera* ModelCamera(const camsim::CameraServer& sim, int32_t type, const char16_t* user = u"admin",
                        const char16_t* password = u"admin") {
        // Replacing server_ destroys the server of an earlier call, to which that call's camera
        // was given a pointer. A dialog opened on the old camera must therefore be gone first; the
        // looping tests ensure this by keeping the dialog local to each round.
        server_ = std::make_unique<CameraServer>(u"Front", u"", type);
        server_->SetHost(platform::text::utf8_to_utf16(sim.address()));
        server_->SetPort(platform::text::utf8_to_utf16(std::to_string(sim.port())));
        server_->SetUser(user);
        server_->SetPassword(password);
        auto* camera = new Camera(u"Gate", u"", 1, server_.get());
        server_->AddCamera(camera);
        return camera;
    }
    // Record, camera and version are handed over before show(), because the dialog sets itself up
    // from them. Returns null when the window is not exposed in time, so callers assert on the
    // result before using it. A test that needs another version or a frame observer builds the
    // dialog itself.
    std::unique_ptr<CCFG_PS_RS_MotionDetectionSettingsDlg> Open(Camera* camera) {
        auto dlg = std::make_unique<CCFG_PS_RS_MotionDetectionSettingsDlg>(nullptr, &manager_);
        dlg->SetSettings(record_.get());
        dlg->SetCamera(camera);
        dlg->SetServerVersion(200);
        dlg->show();
        return QTest::qWaitForWindowExposed(dlg.get()) ? std::move(dlg) : nullptr;
    }
    // Reads the tab bar afresh at each call, so the same helper serves before and after a click
    // that changes the number of areas.
    static QStringList Tabs(CCFG_PS_RS_MotionDetectionSettingsDlg& dlg) {
        QStringList tabs;
        QTabBar* bar = dlg.AreaSheet()->GetTabControl();
        for (int i = 0; i < bar->count(); ++i) tabs << bar->tabText(i);
        return tabs;
    }

    // Dialogs are locals of the test bodies and so end before TearDown and before these members,
    // which they use through raw pointers.
    std::unique_ptr<nvr_ClientSettings> settings_;
    platform::ui::RecordingUiServices ui_;
    KXC_CameraMgr manager_;
    std::unique_ptr<MotionDetectionSettings> record_;
    std::unique_ptr<CameraServer> server_;
};

}  // namespace

TEST_F(MotionDialog, KxR6CameraSideWithNoticeShowsTheLivePictureAndFourAreas) {
    camsim::CameraServer sim(SceneCamera(camsim::Family::KxR6, "127.0.0.8"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    // Engine 1 selects the camera server's own detection and part 1 is the notice flag; both are
    // needed for the four area tabs.
    record_->SetEngine(1);
    record_->SetPart(1);
    const auto dlg = Open(ModelCamera(sim, NVR_CAMSVR_TYPE_KX_R6));
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "Motion Detection Settings");
    // The dialog's controls carry their numeric id as object name, which is how the tests find
    // them without access to its members.
    auto* method = dlg->findChild<QComboBox*>(QString::number(kCFG_MdMethod));
    ASSERT_EQ(method->count(), 2);
    EXPECT_EQ(method->currentText(), "Camera Server");
    EXPECT_EQ(Tabs(*dlg), (QStringList{"Area 1", "Area 2", "Area 3", "Area 4"}));
    EXPECT_EQ(dlg->AreaCount(), 4);
    // Camera mode: the PC side is disabled, the notice box enabled; no tool installed.
    EXPECT_FALSE(dlg->findChild<QSlider*>(QString::number(kCFG_MdSensitivity))->isEnabled());
    EXPECT_TRUE(dlg->findChild<QCheckBox*>(QString::number(kCFG_MdNotice))->isEnabled());
    EXPECT_FALSE(dlg->findChild<QWidget*>(QString::number(kCFG_MdSettings))->isEnabled());

    // Connection alone is not enough, since the grab below needs a picture. On a timeout the
    // message texts shown so far are printed, as they usually tell why the camera was not reached.
    ASSERT_TRUE(Eventually([&] { return dlg->IsConnected() && dlg->PreviewFrames() >= 2; }))
        << ::testing::PrintToString(ui_.box_texts());
    // Leaves the event loop time to paint the received picture before the widget is grabbed.
    QTest::qWait(100);
    // The live picture under the selector, and the selector's dotted frame drawn over it.
    const QImage shot = dlg->Selector()->parentWidget()->grab(dlg->Selector()->geometry()).toImage();
    // The check counts pixels equal to the rectangle's first pixel. An empty, evenly filled
    // preview would give the full 240 * 160 = 38400, so any smaller count means that a picture
    // with some structure is there.
    const QRect inner(40, 40, 240, 160);
    EXPECT_LT(platform::qt::CountColour(shot, inner, shot.pixelColor(inner.topLeft())),
              inner.width() * inner.height());
    // A dotted line has both dark and light pixels, so each kind must fill more than a quarter of
    // the top row: in a row of 320 pixels, over 80 of each. A solid line or a missing one fails
    // one of the two counts.
    int dark = 0, light = 0;
    for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, 0);
        if (c.lightness() < 40) ++dark;
        if (c.lightness() > 215) ++light;
    }
    EXPECT_GT(dark, shot.width() / 4) << "dots of the frame's top line";
    EXPECT_GT(light, shot.width() / 4);

    // Clearing the notice flag leaves one page that records; OK stores area count 4.
    QTest::mouseClick(dlg->findChild<QCheckBox*>(QString::number(kCFG_MdNotice)), Qt::LeftButton);
    EXPECT_EQ(Tabs(*dlg), QStringList{"Recording Settings"});
    dlg->accept();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_TRUE(dlg->IsModified());
    EXPECT_EQ(record_->GetAreaCount(), 4);
    // Only the notice flag was cleared, so the part falls to 0 while the engine stays on the
    // camera server.
    EXPECT_EQ(record_->GetPart(), 0);
    EXPECT_EQ(record_->GetEngine(), 1);
}

TEST_F(MotionDialog, ClassicCameraOneTabAndADragMovesTheRegionByWholeBlocks) {
    camsim::CameraServer sim(SceneCamera(camsim::Family::Classic, "127.0.0.8"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    record_->SetEngine(1);  // no longer offered: a change
    record_->SetRegion(0, 0, 40, 60);
    const auto dlg = Open(ModelCamera(sim, NVR_CAMSVR_TYPE_KX_R1));
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(Tabs(*dlg), QStringList{"Recording Settings"});
    auto* method = dlg->findChild<QComboBox*>(QString::number(kCFG_MdMethod));
    // With a single entry the list is disabled, and the engine 1 stored above cannot be kept. The
    // dialog therefore counts as modified as soon as it opens, before any input.
    EXPECT_EQ(method->count(), 1);
    EXPECT_FALSE(method->isEnabled());
    EXPECT_TRUE(dlg->IsModified());

    CFG_PS_RS_MD_AreaSelector* selector = dlg->Selector();
    ASSERT_NE(selector, nullptr);
    // The selector shows one block as 4 pixels in each direction: 40 blocks wide become 160 pixels
    // and 60 blocks high become 240.
    EXPECT_EQ(selector->Tracker().Rect(), QRect(0, 0, 160, 240));
    // The body dragged 21 pixels right: whole blocks of 8 selector pixels (2 frame blocks).
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(80, 120));
    // The event is built by hand so that it reports the left button as held during the move. Its
    // own button is NoButton, as a move neither presses nor releases one.
    QMouseEvent move(QEvent::MouseMove, QPointF(101, 120), selector->mapToGlobal(QPointF(101, 120)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(selector, &move);
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(101, 120));
    // Waits for the dialog to carry the new position into the record; the left edge started at 0,
    // so any other value shows that it arrived.
    ASSERT_TRUE(Eventually([&] { return record_->GetRegion().x1 != 0; }));
    const MotionDetectionSettings::Region r = record_->GetRegion();
    // 21 pixels hold two whole steps of 8 and part of a third. Rounding down gives 16 pixels or 4
    // blocks, rounding to the nearest gives 24 pixels or 6 blocks. The checks accept both but not
    // the odd value 5, and the region must keep its width of 40 and its full height.
    EXPECT_EQ(r.x1 % 2, 0);
    EXPECT_EQ(r.x2 - r.x1, 40);
    EXPECT_GE(r.x1, 4);
    EXPECT_LE(r.x1, 6);
    EXPECT_EQ(r.y1, 0);
    EXPECT_EQ(r.y2, 60);
}

TEST_F(MotionDialog, LevelMovesOverTheRectangleAndStaysZeroAwayFromIt) {
    camsim::CameraServer sim(SceneCamera(camsim::Family::Classic, "127.0.0.8"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    // The second region starts at block 48, 8 blocks to the right of where the first one ends, so
    // the moving rectangle does not touch it. Both rounds use the same running camera and differ
    // only in the region.
    for (const bool over : {true, false}) {
        SCOPED_TRACE(over ? "region over the rectangle" : "region away from it");
        record_->SetRegion(over ? MotionDetectionSettings::Region{0, 0, 40, 60}
                               : MotionDetectionSettings::Region{48, 0, 80, 60});
        const auto dlg = Open(ModelCamera(sim, NVR_CAMSVR_TYPE_KX_R1));
        ASSERT_NE(dlg, nullptr);
        // The first eight pictures are let pass before measuring, so that the start of the stream
        // does not count towards the level.
        ASSERT_TRUE(Eventually([&] { return dlg->PreviewFrames() >= 8; }))
            << "connected " << dlg->IsConnected() << ", frames " << dlg->PreviewFrames();
        // The bar is sampled at each poll over the next six pictures, for example from 8 to 14,
        // and the highest value kept. A single reading could fall on a moment of no movement; for
        // the far region a maximum of 0 means that no sample showed any.
        int32_t highest = 0;
        const int64_t until = dlg->PreviewFrames() + 6;
        ASSERT_TRUE(Eventually([&] {
            highest = std::max(highest, dlg->LevelBar()->GetPos());
            return dlg->PreviewFrames() >= until;
        }));
        if (over)
            EXPECT_GT(highest, 0);
        else
            EXPECT_EQ(highest, 0);
        // Cancelling leaves the record as it was set. The region was stored before the dialog
        // opened, so it is no change of the dialog's, and the next round starts clean.
        dlg->reject();
        EXPECT_FALSE(dlg->IsModified());
    }
}

TEST_F(MotionDialog, DetailsFlagStartsDetectorAndThresholdFromTheTrackbars) {
    camsim::CameraServer sim(SceneCamera(camsim::Family::Classic, "127.0.0.8"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    settings_->Sensitivity = 900;  // outside the trackbar's range: clamped
    settings_->AreaRatio = 0.35f;
    // The record's values differ from those in the client settings, so the checks below can tell
    // which source the trackbars were started from.
    record_->SetBlock(40);
    record_->SetArea(0.05f);
    // Built without Open because this case needs server version 199, where Open passes 200. With
    // it the trackbars start from the client settings and not from the record.
    auto dlg = std::make_unique<CCFG_PS_RS_MotionDetectionSettingsDlg>(nullptr, &manager_);
    dlg->SetSettings(record_.get());
    dlg->SetCamera(ModelCamera(sim, NVR_CAMSVR_TYPE_KX_R1));
    dlg->SetServerVersion(199);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    auto* sensitivity = dlg->findChild<QSlider*>(QString::number(kCFG_MdSensitivity));
    auto* area = dlg->findChild<QSlider*>(QString::number(kCFG_MdArea));
    // The sensitivity of 900 is clamped to 250 and shown in steps of 10, hence position 25. The
    // area ratio 0.35 is 35 percent in steps of 5, hence position 7, and the level bar's threshold
    // is the same ratio in thousandths, 350.
    EXPECT_EQ(sensitivity->value(), 25);
    EXPECT_EQ(area->value(), 7);
    EXPECT_EQ(dlg->findChild<QLabel*>(QString::number(kCFG_MdSensitivityText))->text(), "250");
    EXPECT_EQ(dlg->findChild<QLabel*>(QString::number(kCFG_MdAreaText))->text(), "35.0%");
    EXPECT_EQ(dlg->DetectorBlock(), 250);
    EXPECT_FLOAT_EQ(dlg->DetectorAreaPercent(), 35.0f);
    EXPECT_EQ(dlg->LevelBar()->Level().Threshold(), 350);
    // The starting values already differ from the record's 40 and 0.05, which counts as a change
    // without any input.
    EXPECT_TRUE(dlg->IsModified());
    dlg->reject();
}

TEST_F(MotionDialog, OkRefusesRatesAndPreEventTimes) {
    camsim::CameraServer sim(SceneCamera(camsim::Family::Classic, "127.0.0.8"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    const auto dlg = Open(ModelCamera(sim, NVR_CAMSVR_TYPE_KX_R1));
    ASSERT_NE(dlg, nullptr);
    auto* rate = dlg->findChild<QComboBox*>(QString::number(kCFG_MdAnalysisRate));
    // Typed as free text, since 40 lies above the limit of 30.0. A refused OK must leave the
    // dialog open and say why.
    rate->setEditText("40");
    dlg->accept();
    EXPECT_TRUE(dlg->isVisible());
    ASSERT_FALSE(ui_.box_texts().empty());
    EXPECT_EQ(ui_.box_texts().back(), u"The analysis frame rate must be between 0.1 and 30.0.");

    // A valid rate again, so that the next refusal can only come from the pre-event time.
    rate->setEditText("5");
    auto* pre = dlg->Page(0)->findChild<QLineEdit*>(QStringLiteral("1258"));
    ASSERT_NE(pre, nullptr);
    pre->setFocus();
    // Cleared first, because typed keys would otherwise be added to the text already in the field.
    pre->clear();
    QTest::keyClicks(pre, "31");
    dlg->accept();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(ui_.box_texts().back(), u"The pre-event time must be no greater than 30.");
    pre->clear();
    QTest::keyClicks(pre, "7");
    // Both values are now within their limits, so this OK closes the dialog and stores the 7 in
    // the first area, whose page was edited.
    dlg->accept();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(record_->GetDetectionArea(0).prePost.GetPre(), 7);
}

TEST_F(MotionDialog, SettingsStartsTheToolWithEachValueWholeAndRefusesANonManager) {
    // The password holds a space and a double quote, the two characters that break a carelessly
    // joined command line.
    camsim::ServerProfile profile = SceneCamera(camsim::Family::KxR6, "127.0.0.8");
    profile.user = "root";
    profile.password = "pa ss\"w";
    camsim::CameraServer sim(profile);
    ASSERT_TRUE(cfg_testing::Started(sim));
    // The tool set of 2008 installed here: a stub MotionSetup that writes its arguments.
    const std::string folder = tmp_.path().string() + "/tools/";
    std::filesystem::create_directories(folder);
    const std::string log = tmp_.path().string() + "/argv.txt";
    {
        // The stub prints one argument per line, so a value split at its space would show up as
        // two lines. It writes to a temporary name and then renames it; the log therefore exists
        // only once it is complete, and waiting for the file is enough.
        std::ofstream stub(folder + "MotionSetup");
        stub << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log << ".tmp'\nmv '" << log
             << ".tmp' '" << log << "'\n";
    }
    std::filesystem::permissions(folder + "MotionSetup", std::filesystem::perms::owner_all);
    {
        platform::registry::Key key;
        // These calls return an error, so false means success. The key must be in place before a
        // dialog opens, because the Settings button is enabled only when the tool is found.
        ASSERT_FALSE(platform::registry::Key::create(platform::registry::Root::machine(),
                                                     platform::text::utf16_to_utf8(kPelorinTools2008Key), key));
        ASSERT_FALSE(key.set("InstallLocation", platform::registry::Value::sz(folder)));
    }
    record_->SetEngine(1);
    // The refused user comes first: the log must still be missing after that round, which could
    // not be checked once the root round had written it.
    for (const char16_t* user : {u"admin", u"root"}) {
        const auto dlg = Open(ModelCamera(sim, NVR_CAMSVR_TYPE_KX_R6, user, u"pa ss\"w"));
        ASSERT_NE(dlg, nullptr);
        auto* settings = dlg->findChild<QPushButton*>(QString::number(kCFG_MdSettings));
        ASSERT_TRUE(settings->isEnabled());
        // The root round clicks only once the session is up. The admin round clicks without
        // waiting, and the start is refused there anyway.
        if (std::u16string(user) == u"root") ASSERT_TRUE(Eventually([&] { return dlg->IsConnected(); }));
        QTest::mouseClick(settings, Qt::LeftButton);
        if (std::u16string(user) == u"admin") {
            ASSERT_FALSE(ui_.box_texts().empty());
            EXPECT_EQ(ui_.box_texts().back(),
                      u"The motion detection setting tool cannot be started\nbecause the user of the camera is not a "
                      u"manager. ");
            // Gives a stub started by mistake time to write its log before the absence of the file
            // is checked.
            QTest::qWait(300);
            EXPECT_FALSE(std::filesystem::exists(log));
        } else {
            ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(log); }));
        }
        dlg->reject();
    }
    std::ifstream in(log);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    const std::string port = std::to_string(sim.port());
    // The password is wrapped in quotes and its inner quote escaped by a backslash, yet it arrives
    // as one argument together with its option name.
    EXPECT_EQ(args,
              (std::vector<std::string>{"-vh127.0.0.8", "-hp" + port, "-userroot", "-pwc\"pa ss\\\"w\"", "-adPathadmin"}));
    // The tool's side: its command line (the arguments joined) gives every value back whole.
    std::u16string line;
    // The arguments are joined by single spaces, as a program that reads one command line would
    // receive them.
    for (const std::string& a : args) line += (line.empty() ? u"" : u" ") + platform::text::utf8_to_utf16(a);
    const std::u16string_view table[] = {u"-vh", u"-hp", u"-user", u"-pwc", u"-adPath"};
    // The position found lies just behind the option name, so splitting from there yields the
    // value as its first item, with the quotes and the backslash removed.
    const size_t at = platform::cmdline::FindOption(line, u"-pwc", table);
    ASSERT_NE(at, std::u16string::npos);
    EXPECT_EQ(platform::cmdline::SplitMsCrt(std::u16string_view(line).substr(at)).front(), u"pa ss\"w");
    // The password must not appear in a message of either round.
    for (const std::u16string& box : ui_.box_texts()) EXPECT_EQ(box.find(u"pa ss"), std::u16string::npos);
}

TEST_F(MotionDialog, TheLastRecordingAreaKeepsRecordingOnceAPageWasLeft) {
    camsim::CameraServer sim(SceneCamera(camsim::Family::KxR6, "127.0.0.8"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    record_->SetEngine(1);
    record_->SetPart(1);
    // Switches off areas 2 to 4 (indexes 1 to 3), which leaves area 1 as the only one that
    // records.
    for (int i = 1; i < 4; ++i) {
        MotionArea quiet = record_->GetDetectionArea(i);
        quiet.enabled = 0;
        record_->SetDetectionArea(i, quiet);
    }
    const auto dlg = Open(ModelCamera(sim, NVR_CAMSVR_TYPE_KX_R6));
    ASSERT_NE(dlg, nullptr);
    ASSERT_EQ(dlg->AreaCount(), 4);
    // Looks the record box up on the given page by its control id.
    auto box = [&](int page) { return dlg->Page(page)->findChild<QCheckBox*>(QStringLiteral("1780")); };
    // Clicks 6 pixels from the left edge, on the box itself. QCheckBox reacts only over its
    // indicator and text, so the centre of a wide widget could miss both.
    auto click = [&](QCheckBox* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); };
    ASSERT_TRUE(box(0)->isEnabled());
    ASSERT_TRUE(box(0)->isChecked());
    // Before any page was left the box can be cleared (the others-record default), and set again.
    click(box(0));
    EXPECT_FALSE(box(0)->isChecked());
    click(box(0));
    EXPECT_TRUE(box(0)->isChecked());
    // Leaving the page tells every page whether another area records: none but area 1 does.
    ASSERT_TRUE(dlg->AreaSheet()->SetActivePage(1));
    ASSERT_TRUE(Eventually([&] { return !dlg->Page(0)->OthersRecord(); }));
    // Seen from area 2 there is another recording area, namely area 1; seen from area 1 there is
    // none.
    EXPECT_TRUE(dlg->Page(1)->OthersRecord());
    ASSERT_TRUE(dlg->AreaSheet()->SetActivePage(0));
    // The same click that cleared the box earlier now has no lasting effect, because page 1 knows
    // that no other area records. The page's values must agree with what the box shows.
    click(box(0));
    EXPECT_TRUE(box(0)->isChecked());  // set again: the last recording area
    EXPECT_TRUE(dlg->Page(0)->Values().record);
    dlg->reject();
}

// Each picture the preview took is one the camera sent (its SHA-256 in the simulator's frame log),
// and the detector's count for it equals the oracle's over that pair from libjpeg-turbo's
// coefficients; the level shown is the formula over those counts.
TEST_F(MotionDialog, PreviewCountsAreTheOraclesOverTheCamerasFrames) {
    camsim::CameraServer sim(SceneCamera(camsim::Family::Classic, "127.0.0.8"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    const MotionDetectionSettings::Region region{0, 0, 40, 60};
    record_->SetRegion(region);
    struct Seen {
        std::vector<uint8_t> jpeg;
        CFG_MotionPreview::Counts counts;
    };
    // The mutex and the list are declared before the dialog and so outlive it, which matters
    // because the frame observer holds them by reference. Both the observer and the final checks
    // lock the mutex.
    std::mutex mutex;
    std::vector<Seen> seen;
    auto dlg = std::make_unique<CCFG_PS_RS_MotionDetectionSettingsDlg>(nullptr, &manager_);
    dlg->SetSettings(record_.get());
    dlg->SetCamera(ModelCamera(sim, NVR_CAMSVR_TYPE_KX_R1));
    dlg->SetServerVersion(200);
    // Set before show() so that the first picture is caught too. The checks below compare
    // neighbours in this list, and a missed picture would pair the wrong two.
    dlg->SetFrameObserver([&](const uint8_t* jpeg, size_t size, CFG_MotionPreview::Counts counts) {
        std::lock_guard lock(mutex);
        seen.push_back({std::vector<uint8_t>(jpeg, jpeg + size), counts});
    });
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    // Ten pictures at the dialog's analysis rate: a loaded machine takes minutes to decode them.
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return dlg->PreviewFrames() >= 10; },
                                                3 * platform::testing::kArrives));
    dlg->reject();  // the session ends: nothing more is seen
    std::set<std::string> sent;
    for (const camsim::FrameRecord& f : sim.observation().frames()) sent.insert(f.sha256);
    std::lock_guard lock(mutex);
    ASSERT_GE(seen.size(), 10u);
    int moving = 0;
    // The first picture has no predecessor, so only its origin is checked. From the second on, the
    // oracle repeats the count over the same pair with the record's block threshold and region.
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(sent.count(camsim::sha256_hex(seen[i].jpeg.data(), seen[i].jpeg.size()))) << "picture " << i;
        if (i == 0) continue;
        const int32_t expected = motion_testing::OracleChanged(seen[i - 1].jpeg, seen[i].jpeg, record_->GetBlock(), region);
        EXPECT_EQ(seen[i].counts.changed, expected) << "picture " << i;
        // The region has 40 * 60 = 2400 blocks and the total is 4800, two for each block.
        EXPECT_EQ(seen[i].counts.total, 4800) << "picture " << i;
        moving += CFG_MotionLevel(0, kMotionLevelUpper, seen[i].counts.changed, seen[i].counts.total, region) > 0;
    }
    // Without a picture that shows movement, the comparisons above could pass with nothing but
    // zeros.
    EXPECT_GT(moving, 0);
}

// A chosen analysis rate reaches the camera a second later: a new stream request at that rate.
TEST_F(MotionDialog, AChosenAnalysisRateIsAskedOfTheCamera) {
    camsim::CameraServer sim(SceneCamera(camsim::Family::Classic, "127.0.0.8"));
    ASSERT_TRUE(cfg_testing::Started(sim));
    const auto dlg = Open(ModelCamera(sim, NVR_CAMSVR_TYPE_KX_R1));
    ASSERT_NE(dlg, nullptr);
    // The stream must be running at its first rate before another is chosen.
    ASSERT_TRUE(Eventually([&] { return dlg->PreviewFrames() >= 2; }));
    // Shows that the rate was not asked for at the start, so a later request naming it can only
    // come from the choice below.
    EXPECT_EQ(cfg_testing::RequestsNaming(sim, "frame_rate=2"), 0u);
    auto* rate = dlg->findChild<QComboBox*>(QString::number(kCFG_MdAnalysisRate));
    rate->setCurrentIndex(4);  // 2 frames a second
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so
    // the test sends the signal itself.
    emit rate->activated(4);
    EXPECT_TRUE(dlg->IsModified());
    ASSERT_TRUE(Eventually([&] { return cfg_testing::RequestsNaming(sim, "frame_rate=2") > 0; }));
    dlg->reject();
}
