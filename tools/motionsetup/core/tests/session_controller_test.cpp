// The session controller without widgets: the modes through a connection and its ends, the
// viewer's and setting client's error tables (status text, box captioned 57344, exit code, the
// launcher's quiet end), the camera's status display as the document is asked for it, and the
// suspend and resume of the session. The document, frame and widgets are recording fakes; the
// messages the controller posts are delivered by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/cmdline/cmdline.h"
#include "platform/testing/jpeg_make.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"
#include "tools/motionsetup/core/ms_strings.h"
#include "tools/motionsetup/core/session/ms_session_controller.h"
#include "tools/motionsetup/core/tests/ms_test_app_host.h"
#include "tools/motionsetup/core/tests/ms_test_frames.h"

namespace ms_session_test {
namespace {

using platform::text::utf8_to_utf16;

using ms_test::NoWindows;

// Hands what the controller posted back to it, as the view's window does.
void deliver(platform::ui::RecordingUiServices& ui, MS_SessionController& ctl) {
    for (auto& p : ui.take_posts()) {
        platform::thread::Message m;
        m.message = p.message;
        m.wparam = p.wparam;
        m.lparam = p.lparam;
        m.payload = std::move(p.payload);
        ctl.OnMessage(m);
    }
}

// The document's operations the session uses, as text; the answers set by the test.
class FakeDocument final : public CMotionSetupDocumentCtrl {
  public:
    std::vector<std::string> calls;
    int connect_result = 1, start_result = 1, params_result = 1, stop_result = 1, setting_ready = 1;

    int Connect(int type) override { return Log("connect " + std::to_string(type), connect_result); }
    int Disconnect(int type) override { return Log("disconnect " + std::to_string(type), 1); }
    int StartMdStatus() override { return Log("p=1", start_result); }
    int SetMdStatusParameters(const CMdTestParam& p, bool follow_up) override {
        return Log("parameters selected=" + std::to_string(p.selected) +
                       " rate=" + std::to_string(p.frame_rate) + (follow_up ? " p=2" : ""),
                   params_result);
    }
    int StopMdStatus() override { return Log("p=5", stop_result); }
    int SetRecordingStatusFlag(bool flag) override {
        return Log(std::string("hold ") + (flag ? "1" : "0"), 1);
    }
    int EqualsCameraSettings(const CKxsData&) override { return 1; }
    int SetTargetFrameRate(int32_t) override { return 1; }

    CQVCameraInfo camera_info;
    int camera_info_result = 0, operate_result = 1, control_result = 1;
    int GetCameraInfo(int32_t camera, CQVCameraInfo* out) override {
        calls.push_back("info " + std::to_string(camera));
        if (camera_info_result) *out = camera_info;
        return camera_info_result;
    }
    int GetCameraInfoEx(int32_t, CQVDataCamDataEx*) override { return 0; }
    int GetCameraName(int, CQVHttpNameData*) override { return 0; }
    int GetVideoText(int, std::u16string*) override { return 0; }
    int OpenVideo(int index, int row) override {
        return Log("open " + std::to_string(index) + " row " + std::to_string(row), 1);
    }
    int IsVideoSelected() override { return 0; }
    int RefreshVideoList(const std::filesystem::path&, int row) override {
        return Log("refresh row " + std::to_string(row), 1);
    }
    int DeleteVideo(int) override { return 0; }
    int GetPlayerState() override { return 0; }
    int GetPlayerStep() override { return 0; }
    int GetVideoFrameCount() override { return 0; }
    int PlayVideo(int) override { return 0; }
    int ShowVideoFrame(int) override { return 0; }
    int IsSettingSessionReady() override { return setting_ready; }
    int SaveSettings(const CKxsData&) override { return Log("save", 1); }
    int LoadSettings() override { return Log("load", 1); }
    int StopCommunication() override { return 1; }
    int RequestCameraControl(bool) override { return control_result; }
    int OperateCamera(const CQVDataCamOpe&) override { return operate_result; }
    int OperateCameraOnScreen(int32_t, int32_t) override { return 1; }
    int StartRecording() override { return 1; }
    int StopRecording(bool) override { return 1; }

    // The calls so far, forgotten here.
    std::vector<std::string> Take() { return std::exchange(calls, {}); }

  private:
    int Log(std::string call, int result) {
        calls.push_back(std::move(call));
        return result;
    }
};

class FakeFrame final : public CMotionSetupMainFrameEventLisner {
  public:
    std::vector<uint32_t> status_ids;
    std::vector<int> clock;
    std::vector<bool> titles;
    MS_Size receiving;
    int32_t frame_rate = -1;
    uint32_t hold = 0;

    void SetElapsedTimeClock(int action) override { clock.push_back(action); }
    void SetFrameRate(int32_t tenths) override { frame_rate = tenths; }
    void SetReceivingSize(int32_t width, int32_t height) override { receiving = {width, height}; }
    void FitToView() override {}
    void ShowToolbar(bool) override {}
    void ShowStatusText(uint32_t id, int) override { status_ids.push_back(id); }
    void SetHoldState(uint32_t flags) override { hold = flags; }
    void SetStatusPaneText(const std::u16string*) override {}
    void SetTitle(bool connected) override { titles.push_back(connected); }
};

class FakeWidgets final : public MS_SessionHost {
  public:
    std::vector<std::string> notes;  // "<targets>:<code>=<value>" posted, "send <targets>:<code>" sent
    MS_Size picture_size;
    int live_frames = 0;

    void PostToChildren(int targets, int code, intptr_t value) override {
        notes.push_back(std::to_string(targets) + ":" + std::to_string(code) + "=" + std::to_string(value));
    }
    void SendToChildren(int targets, int code, const void* pointer) override {
        if (code == kMsNotePictureSize) picture_size = *static_cast<const MS_Size*>(pointer);
        notes.push_back("send " + std::to_string(targets) + ":" + std::to_string(code));
    }
    void RedrawSheet() override {}
    void RefreshPages() override {}
    int GiveLiveFrame(std::unique_ptr<CImgBuffer>& image) override {
        ++live_frames;
        image.reset();
        return 1;
    }
    bool GiveVideoFrame(int, std::unique_ptr<QVPlayerFrame>&, uint32_t) override { return true; }
};

platform::ui::WindowHandle view_window() {
    static int anchor;
    return reinterpret_cast<platform::ui::WindowHandle>(&anchor);
}

class SessionControl : public ::testing::Test {
  protected:
    // Starts the tool with the given options after a complete camera record.
    void Start(const std::vector<std::string>& extra = {}) {
        std::vector<const char*> argv{"MotionSetup", "-vhcam1", "-hp8080", "-userroot", "-pwcsecret"};
        for (const auto& e : extra) argv.push_back(e.c_str());
        ASSERT_TRUE(app_.ParseCommandLine(platform::cmdline::Join(int(argv.size()), argv.data())));
        ctl_.SetDocument(&doc_);
        ctl_.SetFrameListener(&frame_);
    }

    // Delivers what the controller posted to its window until nothing is left.
    void Pump() {
        for (int round = 0; round < 100; ++round) {
            auto posts = ui_.take_posts();
            if (posts.empty()) return;
            for (auto& p : posts) {
                ASSERT_EQ(p.target, view_window());
                platform::thread::Message m;
                m.message = p.message;
                m.wparam = p.wparam;
                m.lparam = p.lparam;
                m.payload = std::move(p.payload);
                ctl_.OnMessage(m);
            }
        }
        FAIL() << "the controller keeps posting";
    }

    // Through a full connection to receiving live images (mode 5).
    void Open() {
        ctl_.OnInitialUpdate();
        Pump();
        ctl_.OnSettingsLoaded(CKxsData{}, true);
        ctl_.OnSessionOpened(1);
        Pump();
        ctl_.OnViewerOpened(0);
        Pump();
        auto frame = ms_test::frame_of(
            jpegtest::compress({.width = 320, .height = 240}, jpegtest::picture(320, 240, 3, 1)));
        ASSERT_TRUE(frame);
        EXPECT_EQ(ctl_.OnLiveFrame(frame), 1);
        Pump();
        ASSERT_EQ(ctl_.mode(), kMsModeReceiving);
        doc_.Take();
        frame_.status_ids.clear();
        widgets_.notes.clear();
    }

    std::vector<std::u16string> Boxes() {
        std::vector<std::u16string> texts;
        for (const auto& b : ui_.boxes()) {
            EXPECT_EQ(b.caption, MS_Strings().get_wide(kMsStrAppTitle));
            texts.push_back(b.text);
        }
        return texts;
    }

    platform::ui::RecordingUiServices ui_{&MS_Strings()};
    platform::testing::ScopedUiServices scoped_{ui_};
    platform::testing::TempDir tmp_;
    NoWindows windows_;
    CMotionSetupApp app_{windows_, tmp_.path()};
    FakeDocument doc_;
    FakeFrame frame_;
    FakeWidgets widgets_;
    platform::clock::FakeClock clock_;
    MS_SessionController ctl_{app_, widgets_, view_window(), clock_};
};

TEST_F(SessionControl, ModesThroughAConnection) {
    Start();
    ctl_.OnInitialUpdate();
    EXPECT_EQ(ctl_.mode(), kMsModeUnconnected);
    Pump();
    EXPECT_EQ(doc_.Take(), std::vector<std::string>{"connect 1"});
    EXPECT_EQ(ctl_.mode(), kMsModeOpeningSettings);
    EXPECT_EQ(frame_.titles, std::vector<bool>{true});

    // The first load puts the session at 2 at once; the opened setting session then asks for
    // the images (3), the opened viewer waits for the first image (4) and starts the clock.
    ctl_.OnSettingsLoaded(CKxsData{}, true);
    EXPECT_EQ(ctl_.mode(), kMsModeSettingsOnly);
    ctl_.OnSessionOpened(1);
    Pump();
    EXPECT_EQ(ctl_.mode(), kMsModeOpeningImages);
    EXPECT_EQ(frame_.status_ids, std::vector<uint32_t>{61205});
    ctl_.OnViewerOpened(1);
    Pump();
    EXPECT_EQ(ctl_.mode(), kMsModeOpeningImages) << "a failed open leaves the mode";
    ctl_.OnViewerOpened(0);
    Pump();
    EXPECT_EQ(ctl_.mode(), kMsModeWaitingImage);
    EXPECT_EQ(frame_.clock, std::vector<int>{kMsClockStart});

    // The first picture: receiving, its size to the frame and (posted) to sheet and panel.
    auto frame = ms_test::frame_of(
        jpegtest::compress({.width = 160, .height = 120}, jpegtest::picture(160, 120, 3, 1)));
    ASSERT_TRUE(frame);
    EXPECT_EQ(ctl_.OnLiveFrame(frame), 1);
    EXPECT_EQ(ctl_.mode(), kMsModeReceiving);
    EXPECT_EQ(frame_.frame_rate, 0) << "the first counted frame shows rate 0";
    EXPECT_EQ(frame_.receiving.width, 160);
    Pump();
    EXPECT_EQ(widgets_.picture_size.height, 120);
    EXPECT_EQ(widgets_.live_frames, 1);

    // Images closed from the panel (2), reopened (3), suspended (7), and fully closed from 7:
    // nothing (the suspend already closed it).
    ctl_.PostNotify(kMsNoteConnectRequest, 1);
    Pump();
    EXPECT_EQ(ctl_.mode(), kMsModeSettingsOnly);
    ctl_.PostNotify(kMsNoteConnectRequest, 0);
    Pump();
    EXPECT_EQ(ctl_.mode(), kMsModeOpeningImages);
    ctl_.Disconnect(3);
    EXPECT_EQ(ctl_.mode(), kMsModeSuspended);
    ctl_.Disconnect(1);
    EXPECT_EQ(ctl_.mode(), kMsModeSuspended);
    EXPECT_EQ(doc_.Take(), (std::vector<std::string>{"disconnect 2", "connect 2", "disconnect 3"}));
    EXPECT_EQ(frame_.clock.back(), kMsClockStop);
    EXPECT_EQ(frame_.frame_rate, -1);

    // Settings only: the opened setting session stops at 2; a full disconnect ends at 0.
    ctl_.Connect(4);
    EXPECT_EQ(ctl_.mode(), kMsModeOpeningSettings);
    ctl_.OnSessionOpened(0);
    Pump();
    EXPECT_EQ(ctl_.mode(), kMsModeSettingsOnly);
    ctl_.Disconnect(1);
    EXPECT_EQ(ctl_.mode(), kMsModeUnconnected);
    EXPECT_EQ(doc_.Take(), (std::vector<std::string>{"connect 4", "disconnect 1"}));
    EXPECT_TRUE(ui_.boxes().empty());
}

TEST_F(SessionControl, FramesOutsideTheirModes) {
    Start();
    auto frame = [] {
        return ms_test::frame_of(
            jpegtest::compress({.width = 320, .height = 240}, jpegtest::picture(320, 240, 3, 1)));
    };
    // No live frame counts before the viewer is open, nor in video mode.
    ctl_.Connect(1);
    auto f = frame();
    EXPECT_EQ(ctl_.OnLiveFrame(f), 0);
    EXPECT_EQ(ctl_.mode(), kMsModeOpeningSettings);
    ctl_.OnViewerOpened(0);
    Pump();
    ctl_.data().SelectVideoImage();
    f = frame();
    EXPECT_EQ(ctl_.OnLiveFrame(f), 0);
    EXPECT_EQ(ctl_.mode(), kMsModeWaitingImage);
    EXPECT_EQ(widgets_.live_frames, 0);
}

TEST_F(SessionControl, IncompleteRecordStaysUnconnected) {
    // A record without an account (-solo keeps the tool).
    std::vector<const char*> argv{"MotionSetup", "-solo", "-vhcam1", "-hp8080"};
    EXPECT_FALSE(app_.ParseCommandLine(platform::cmdline::Join(int(argv.size()), argv.data())));
    ASSERT_TRUE(app_.host());
    ctl_.SetDocument(&doc_);
    ctl_.SetFrameListener(&frame_);
    ctl_.OnInitialUpdate();
    Pump();
    EXPECT_TRUE(doc_.calls.empty());
    EXPECT_EQ(frame_.titles, std::vector<bool>{false});
}

TEST_F(SessionControl, ConnectFailureEndsTheTool) {
    Start();
    doc_.connect_result = 0;
    ctl_.Connect(1);
    Pump();
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{MS_Strings().get_wide(61239)});
    EXPECT_EQ(frame_.status_ids, std::vector<uint32_t>{61215});
    EXPECT_EQ(ctl_.mode(), kMsModeUnconnected);
    EXPECT_EQ(app_.exit_code(), kExitUnusable);
    EXPECT_EQ(windows_.main_closes, 1);
}

// Each row: an error while opening or once open, with the command line's flags.
TEST_F(SessionControl, ErrorTables) {
    struct Case {
        bool viewer;  // else the setting client
        int code;
        bool open;  // receiving; else opening the images
        std::vector<std::string> flags;
        uint32_t box;  // 0: none
        uint32_t status;
        bool ends;  // the session closed
        int exit_code;
    };
    const Case cases[] = {
        {true, -7, true, {}, 61240, 61215, true, 255},
        {true, -7, true, {"-L"}, 61240, 61215, true, 255},
        {true, -6, true, {}, 61239, 61216, true, 255},
        {true, -5, true, {}, 0, 61216, false, 0},
        {true, -3, true, {}, 61239, 61214, true, 255},
        {true, -3, true, {"-L"}, 0, 61214, true, 255},
        {true, -3, false, {"-L"}, 61239, 61214, true, 255},
        {true, -2, true, {}, 61297, 0, true, 0},
        {true, -2, true, {"-solo"}, 61298, 0, true, 0},
        {true, -1, true, {"-solo"}, 61239, 61215, true, 0},
        {true, -4, true, {}, 0, 0, false, 0},
        {false, 1, false, {}, 61282, 61215, true, 255},
        {false, 2, false, {}, 61297, 0, true, 0},
        {false, 2, true, {"-L"}, 0, 0, true, 0},
        {false, 4, true, {}, 61239, 61211, true, 255},
        {false, 5, true, {}, 0, 61211, false, 0},
        {false, 7, true, {}, 0, 61208, false, 0},
        {false, 8, true, {"-L"}, 0, 61210, true, 255},
        {false, 10, true, {"-L"}, 61240, 61215, true, 255},
        {false, 11, true, {}, 0, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.viewer ? "viewer " : "setting ") + std::to_string(c.code) +
                     (c.open ? " open" : " opening") + (c.flags.empty() ? "" : " " + c.flags[0]));
        platform::ui::RecordingUiServices ui{&MS_Strings()};
        platform::testing::ScopedUiServices scoped{ui};
        NoWindows windows;
        CMotionSetupApp app{windows, tmp_.path()};
        std::vector<const char*> argv{"MotionSetup", "-vhcam1", "-hp8080", "-userroot", "-pwcsecret"};
        for (const auto& f : c.flags) argv.push_back(f.c_str());
        ASSERT_TRUE(app.ParseCommandLine(platform::cmdline::Join(int(argv.size()), argv.data())));
        FakeDocument doc;
        FakeFrame frame;
        MS_SessionController ctl{app, widgets_, view_window(), clock_};
        ctl.SetDocument(&doc);
        ctl.SetFrameListener(&frame);
        ctl.Connect(1);
        ctl.OnSessionOpened(1);
        deliver(ui, ctl);
        if (c.open) {
            ctl.OnViewerOpened(0);
            deliver(ui, ctl);
            auto f = ms_test::frame_of(
                jpegtest::compress({.width = 160, .height = 120}, jpegtest::picture(160, 120, 3, 1)));
            ASSERT_EQ(ctl.OnLiveFrame(f), 1);
        }
        deliver(ui, ctl);
        doc.calls.clear();
        frame.status_ids.clear();

        c.viewer ? ctl.OnViewerError(c.code) : ctl.OnSettingError(c.code);
        deliver(ui, ctl);
        std::vector<std::u16string> boxes;
        for (const auto& b : ui.boxes()) {
            EXPECT_EQ(b.caption, MS_Strings().get_wide(kMsStrAppTitle));
            boxes.push_back(b.text);
        }
        EXPECT_EQ(boxes, c.box ? std::vector<std::u16string>{MS_Strings().get_wide(c.box)}
                               : std::vector<std::u16string>{});
        EXPECT_EQ(frame.status_ids, c.status ? std::vector<uint32_t>{c.status} : std::vector<uint32_t>{});
        EXPECT_EQ(ctl.mode() == kMsModeUnconnected, c.ends);
        EXPECT_EQ(doc.calls, c.ends ? std::vector<std::string>{"disconnect 1"} : std::vector<std::string>{});
        EXPECT_EQ(app.exit_code(), c.exit_code);
        const bool solo = !c.flags.empty() && c.flags[0] == "-solo";
        EXPECT_EQ(windows.main_closes, c.ends && !solo ? 1 : 0);
        if (solo) EXPECT_EQ(frame.titles.back(), false) << "with -solo the tool stays, unconnected";
    }
}

TEST_F(SessionControl, InvalidFirstPictureEndsTheSession) {
    // 352 x 288 is no size of the 640 x 480 family: the frame is dropped and the session ends
    // with the box, or quietly under the launcher.
    for (bool launcher : {false, true}) {
        SCOPED_TRACE(launcher ? "-L" : "by hand");
        platform::ui::RecordingUiServices ui{&MS_Strings()};
        platform::testing::ScopedUiServices scoped{ui};
        NoWindows windows;
        CMotionSetupApp app{windows, tmp_.path()};
        std::vector<const char*> argv{"MotionSetup", "-vhcam1", "-hp8080", "-userroot", "-pwcsecret"};
        if (launcher) argv.push_back("-L");
        ASSERT_TRUE(app.ParseCommandLine(platform::cmdline::Join(int(argv.size()), argv.data())));
        FakeWidgets widgets;
        MS_SessionController ctl{app, widgets, view_window(), clock_};
        ctl.SetDocument(&doc_);
        ctl.Connect(2);
        ctl.OnViewerOpened(0);
        deliver(ui, ctl);
        auto f = ms_test::frame_of(
            jpegtest::compress({.width = 352, .height = 288}, jpegtest::picture(352, 288, 3, 1)));
        ASSERT_TRUE(f);
        EXPECT_EQ(ctl.OnLiveFrame(f), 0);
        EXPECT_EQ(widgets.live_frames, 0);
        deliver(ui, ctl);
        EXPECT_EQ(ui.box_texts(), launcher ? std::vector<std::u16string>{}
                                           : std::vector<std::u16string>{MS_Strings().get_wide(61288)});
        EXPECT_EQ(ctl.mode(), kMsModeUnconnected);
        EXPECT_EQ(app.exit_code(), kExitUnusable);
    }
}

TEST_F(SessionControl, SecondErrorDuringTheBoxIsIgnored) {
    Start();
    Open();
    int inner = 0;
    ui_.set_answerer([&](const platform::ui::RecordingUiServices::Box&) {
        // The box runs a loop: another ending error arrives meanwhile.
        if (inner++ == 0) {
            platform::thread::Message m;
            m.message = kMsMsgError;
            m.wparam = 61240;
            m.lparam = 61215;
            ctl_.OnMessage(m);
        }
        return platform::ui::IDOK;
    });
    ctl_.OnViewerError(-3);
    Pump();
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{MS_Strings().get_wide(61239)});
    EXPECT_EQ(doc_.Take(), std::vector<std::string>{"disconnect 1"});
    EXPECT_EQ(windows_.main_closes, 1);
}

TEST_F(SessionControl, StatusDisplaySendsOnlyChangedSets) {
    Start();
    Open();
    CAreaData area;
    area.enabled = 1;
    ASSERT_TRUE(ctl_.data().SetArea(1, area));
    ASSERT_TRUE(ctl_.data().SetArea(2, area));
    ASSERT_TRUE(ctl_.data().SelectArea(1));

    // Ticking: p=1, then the parameters with the follow-up p=2; the panel hears of it.
    ctl_.PostNotify(kMsNoteStatusDisplay, 1);
    Pump();
    EXPECT_EQ(doc_.Take(), (std::vector<std::string>{"p=1", "parameters selected=1 rate=300 p=2"}));
    EXPECT_TRUE(ctl_.data().IsStatusDisplayOn());
    EXPECT_EQ(widgets_.notes, std::vector<std::string>{"2:2=1"});

    // An unchanged set is never sent again; a changed one once.
    ctl_.PostNotify(kMsNoteAreaSelected, 1);
    Pump();
    EXPECT_TRUE(doc_.Take().empty());
    ASSERT_TRUE(ctl_.data().SelectArea(2));
    ctl_.PostNotify(kMsNoteAreaSelected, 2);
    ctl_.PostNotify(kMsNoteAreaSelected, 2);
    Pump();
    ctl_.data().EnableFrameRateSetting(false);
    ctl_.PostNotify(kMsNoteFrameRateSetting, 300);
    Pump();
    EXPECT_EQ(doc_.Take(),
              (std::vector<std::string>{"parameters selected=2 rate=300", "parameters selected=2 rate=0"}));

    // Unticking: the stop form (no area), then p=5.
    ctl_.PostNotify(kMsNoteStatusDisplay, 0);
    Pump();
    EXPECT_EQ(doc_.Take(), (std::vector<std::string>{"parameters selected=0 rate=0", "p=5"}));
    EXPECT_FALSE(ctl_.data().IsStatusDisplayOn());

    // Ticking again sends the set even when unchanged; unticking with selection 0 sends only p=5.
    ASSERT_TRUE(ctl_.data().SelectArea(0));
    ctl_.SetStatusDisplay(true);
    ctl_.SetStatusDisplay(true);
    ctl_.SetStatusDisplay(false);
    EXPECT_EQ(doc_.Take(), (std::vector<std::string>{"p=1", "parameters selected=0 rate=0 p=2", "p=5"}));
}

TEST_F(SessionControl, StatusDisplayFailures) {
    Start();
    Open();
    // A refused start shows 61248 and leaves the display off without a stop.
    doc_.start_result = 0;
    ctl_.PostNotify(kMsNoteStatusDisplay, 1);
    Pump();
    EXPECT_EQ(doc_.Take(), std::vector<std::string>{"p=1"});
    EXPECT_FALSE(ctl_.data().IsStatusDisplayOn());
    EXPECT_EQ(frame_.status_ids, std::vector<uint32_t>{61248});

    // The camera refusing MD later (code 6) turns the display off: stop form and p=5.
    doc_.start_result = 1;
    ASSERT_TRUE(ctl_.data().SelectArea(1));
    ctl_.SetStatusDisplay(true);
    frame_.status_ids.clear();
    doc_.Take();
    ctl_.OnMdStatusResult(6);
    Pump();
    EXPECT_EQ(frame_.status_ids, std::vector<uint32_t>{61249});
    EXPECT_EQ(doc_.Take().back(), "p=5");
    EXPECT_FALSE(ctl_.data().IsStatusDisplayOn());

    // A set the camera refused is not taken as sent: each try shows 61249 and posts
    // notification 2 with 0 while the display is on, so a second change to the same set tries
    // again before that notification stops the display (stop form, p=5).
    ctl_.SetStatusDisplay(true);
    doc_.Take();
    frame_.status_ids.clear();
    doc_.params_result = 0;
    ASSERT_TRUE(ctl_.data().SelectArea(2));
    ctl_.PostNotify(kMsNoteAreaSelected, 2);
    ctl_.PostNotify(kMsNoteAreaSelected, 2);
    Pump();
    EXPECT_EQ(frame_.status_ids, (std::vector<uint32_t>{61249, 61249, 61249}));
    EXPECT_EQ(doc_.Take(),
              (std::vector<std::string>{"parameters selected=2 rate=300", "parameters selected=2 rate=300",
                                        "parameters selected=0 rate=300", "p=5"}));
    EXPECT_FALSE(ctl_.data().IsStatusDisplayOn());
    doc_.params_result = 1;
    ctl_.SetStatusDisplay(true);

    // A full disconnect stops a running display first.
    doc_.Take();
    ctl_.Disconnect(1);
    EXPECT_EQ(doc_.Take(),
              (std::vector<std::string>{"parameters selected=0 rate=300", "p=5", "disconnect 1"}));
}

TEST_F(SessionControl, ClosingAsksOnlyForUnsavedSettings) {
    Start();
    Open();
    // Unmodified: closes at once, the session closed fully.
    EXPECT_TRUE(ctl_.CanClose());
    EXPECT_EQ(doc_.Take(), std::vector<std::string>{"disconnect 1"});
    EXPECT_TRUE(ui_.boxes().empty());

    // Modified: No keeps the window and the session; Yes closes both.
    Open();
    ctl_.data().SetModifiedFlag(true);
    ui_.answer_next(platform::ui::IDNO);
    EXPECT_FALSE(ctl_.CanClose());
    EXPECT_EQ(ctl_.mode(), kMsModeReceiving);
    ctl_.data().SetModifiedFlag(true);
    ui_.answer_next(platform::ui::IDYES);
    EXPECT_TRUE(ctl_.CanClose());
    EXPECT_EQ(ctl_.mode(), kMsModeUnconnected);

    // The Disconnect command asks the same way.
    Open();
    ctl_.data().SetModifiedFlag(true);
    ui_.answer_next(platform::ui::IDNO);
    ctl_.DisconnectCommand();
    EXPECT_EQ(ctl_.mode(), kMsModeReceiving);
    ui_.answer_next(platform::ui::IDYES);
    ctl_.DisconnectCommand();
    EXPECT_EQ(ctl_.mode(), kMsModeUnconnected);
    const auto boxes = ui_.boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[2].text,
              u"The settings have not yet been saved to the camera.\r\nAre you sure you want to disconnect?");
    EXPECT_EQ(
        boxes[0].text,
        u"The settings have not yet been saved to the camera.\r\nAre you sure you want to exit this tool?");
    EXPECT_EQ(boxes[0].style,
              platform::ui::MB_YESNO | platform::ui::MB_DEFBUTTON2 | platform::ui::MB_ICONINFORMATION);
}

TEST_F(SessionControl, LoadAndSave) {
    Start();
    Open();
    ASSERT_TRUE(ctl_.data().SetAreaName(1, u"door"));
    ASSERT_TRUE(ctl_.data().SetAreaName(2, u"gate"));
    ctl_.LoadSettings();
    ctl_.SaveSettings();
    EXPECT_EQ(doc_.Take(), (std::vector<std::string>{"load", "save"}));
    EXPECT_FALSE(ctl_.CanStopCommunication());

    // Two areas named alike: the box, no save.
    ASSERT_TRUE(ctl_.data().SetAreaName(3, u"door"));
    ctl_.SaveSettings();
    EXPECT_TRUE(doc_.Take().empty());
    EXPECT_EQ(Boxes(),
              std::vector<std::u16string>{u"Some names used for \"Area name\" conflict with others."});
    ASSERT_TRUE(ctl_.data().SetAreaName(3, u""));

    // Not while the setting session works (stopping it is possible then), nor with the status
    // display on, nor while opening.
    doc_.setting_ready = 0;
    EXPECT_FALSE(ctl_.CanLoadOrSave());
    EXPECT_TRUE(ctl_.CanStopCommunication());
    doc_.setting_ready = 1;
    ctl_.SetStatusDisplay(true);
    EXPECT_FALSE(ctl_.CanLoadOrSave());
    ctl_.SetStatusDisplay(false);
    EXPECT_TRUE(ctl_.CanLoadOrSave());
    ctl_.data().SetConnectionState(kMsModeSettingsOnly);
    EXPECT_FALSE(ctl_.CanLoadOrSave());
    ctl_.data().SelectVideoImage();
    EXPECT_TRUE(ctl_.CanLoadOrSave()) << "settings only with the video page";
    ctl_.data().SetConnectionState(kMsModeOpeningImages);
    doc_.Take();
    ctl_.SaveSettings();
    EXPECT_TRUE(doc_.Take().empty());
}

// The menu's commands run only in the states the menu shows them enabled in.
TEST_F(SessionControl, MenuCommands) {
    Start({"-solo"});
    ctl_.data().SetConnectionState(kMsModeUnconnected);
    EXPECT_TRUE(ctl_.CommandState(kMsCmdConnect).enabled);
    EXPECT_FALSE(ctl_.CommandState(kMsCmdDisconnect).enabled);
    ctl_.OnCommand(kMsCmdDisconnect);
    ctl_.OnCommand(kMsCmdLoad);
    ctl_.OnCommand(kMsCmdConnect);
    Pump();
    EXPECT_EQ(doc_.Take(), std::vector<std::string>{"connect 1"});
    EXPECT_EQ(ctl_.mode(), kMsModeOpeningSettings);
    ctl_.OnCommand(kMsCmdConnect);
    Pump();
    EXPECT_TRUE(doc_.Take().empty()) << "no second connection while one opens";

    Open();
    EXPECT_FALSE(ctl_.CommandState(kMsCmdConnect).enabled);
    EXPECT_TRUE(ctl_.CommandState(kMsCmdDisconnect).enabled);
    EXPECT_FALSE(ctl_.CommandState(kMsCmdSave).enabled) << "unmodified";
    ctl_.OnCommand(kMsCmdSave);
    ctl_.OnCommand(kMsCmdLoad);
    ctl_.data().SetModifiedFlag(true);
    ctl_.OnCommand(kMsCmdSave);
    EXPECT_EQ(doc_.Take(), (std::vector<std::string>{"load", "save"}));
    // The status display on: neither loads nor saves.
    ctl_.SetStatusDisplay(true);
    doc_.Take();
    ctl_.OnCommand(kMsCmdLoad);
    EXPECT_TRUE(doc_.Take().empty());
    ctl_.SetStatusDisplay(false);
    doc_.Take();
    ctl_.data().SetModifiedFlag(false);
    ctl_.OnCommand(kMsCmdDisconnect);
    EXPECT_EQ(doc_.Take(), std::vector<std::string>{"disconnect 1"});
    EXPECT_EQ(ctl_.mode(), kMsModeUnconnected);
}

// The user settings the view reads: the data object keeps its bounds, a display size above 2 is
// medium, a toolbar value other than 1 hides it.
TEST_F(SessionControl, ReadsTheUserSettings) {
    Start();
    MS_Settings settings;
    settings.max_record_time = 240;
    settings.self_timer = 12;
    settings.screen_size = 0;
    settings.toolbar = 1;
    ctl_.ReadSettings(settings);
    EXPECT_EQ(ctl_.data().GetMaxRecordTime(), 240);
    EXPECT_EQ(ctl_.data().GetSelfTimer(), 12);
    EXPECT_EQ(ctl_.screen_size(), 0);
    EXPECT_TRUE(ctl_.CommandState(kMsCmdSmall).checked);
    EXPECT_TRUE(ctl_.CommandState(kMsCmdToolbar).checked);

    settings.max_record_time = 4000000000u;
    settings.self_timer = 99;
    settings.screen_size = 7;
    settings.toolbar = 2;
    ctl_.ReadSettings(settings);
    EXPECT_EQ(ctl_.data().GetMaxRecordTime(), 300);
    EXPECT_EQ(ctl_.data().GetSelfTimer(), 30);
    EXPECT_EQ(ctl_.screen_size(), 1);
    EXPECT_FALSE(ctl_.toolbar_shown());
    EXPECT_FALSE(ctl_.CommandState(kMsCmdToolbar).checked);
}

// The children's requests: forwarded to the document (the size row added), refusals shown,
// sends routed at once, and without a document the answers are 0.
TEST_F(SessionControl, ChildRequestsForwarded) {
    Start();
    Open();
    CMotionSetupViewCtrlFromChild& child = ctl_;
    EXPECT_EQ(child.OpenVideo(3), 1);
    EXPECT_EQ(child.RefreshVideoList({}), 1);
    ASSERT_TRUE(ctl_.data().SetLargePicture(true));
    EXPECT_EQ(child.OpenVideo(0), 1);
    EXPECT_EQ(doc_.Take(), (std::vector<std::string>{"open 3 row 0", "refresh row 0", "open 0 row 1"}));

    doc_.operate_result = 0;
    doc_.control_result = 0;
    EXPECT_EQ(child.OperateCamera(CQVDataCamOpe{}), 0);
    EXPECT_EQ(child.RequestCameraControl(true), 0);
    EXPECT_EQ(child.RequestCameraControl(false), 0);
    EXPECT_EQ(frame_.status_ids, (std::vector<uint32_t>{61223, 61221, 61222}));

    MS_Size size{320, 240};
    child.Notify(kMsNotePictureSize, &size);
    child.Notify(kMsNoteBeforeSave, nullptr);
    child.Notify(kMsNoteEndEditing, nullptr);
    child.Notify(kMsNoteHold, nullptr);
    EXPECT_EQ(widgets_.notes, (std::vector<std::string>{"send 3:23", "send 2:36", "send 1:32"}));
    EXPECT_EQ(widgets_.picture_size.width, 320);

    ctl_.SetDocument(nullptr);
    EXPECT_EQ(child.OpenVideo(0), 0);
    EXPECT_EQ(child.GetPlayerState(), 0);
    EXPECT_FALSE(child.IsPresetCameraAvailable());
}

// A preset camera: the current camera's information known, "enabled" and of a real type.
TEST_F(SessionControl, PresetCameraAvailable) {
    Start();
    CMotionSetupViewCtrlFromChild& child = ctl_;
    EXPECT_FALSE(child.IsPresetCameraAvailable()) << "no camera number yet";
    CQVDataCamOpe operation;
    operation.camera = 2;
    ctl_.data().SetCameraOperation(operation);
    doc_.camera_info_result = 1;
    struct Row {
        const char16_t* status;
        const char16_t* type;
        bool available;
    };
    const Row rows[] = {
        {u"enabled", u"KX-R5", true},   {u"enabled ", u"KX-R5", false},    {u"disabled", u"KX-R5", false},
        {u"enabled", u"(none)", false}, {u"enabled", u"(unknown)", false}, {u"enabled", u"(n/a)", false},
        {u"enabled", u"", true},
    };
    for (const Row& row : rows) {
        doc_.camera_info.status = row.status;
        doc_.camera_info.type = row.type;
        EXPECT_EQ(child.IsPresetCameraAvailable(), row.available)
            << platform::text::utf16_to_utf8(row.status) << "/" << platform::text::utf16_to_utf8(row.type);
    }
    EXPECT_EQ(doc_.Take().front(), "info 2");
    doc_.camera_info_result = 0;
    doc_.camera_info.status = u"enabled";
    EXPECT_FALSE(child.IsPresetCameraAvailable()) << "the camera's information unknown";
}

// At the preset: its camera, and pan, tilt and zoom within 50 units where each is set and operable.
TEST_F(SessionControl, AtPresetPosition) {
    Start();
    Open();
    CMotionSetupViewCtrlFromChild& child = ctl_;
    EXPECT_TRUE(child.IsAtPresetPosition()) << "no preset selected";
    CPresetData preset;
    preset.number = 4;
    preset.camera.Set(1);
    preset.pan.Set(1000);
    preset.tilt.Set(-200);
    preset.zoom.Set(300);
    ASSERT_TRUE(ctl_.data().StorePreset(preset));
    ASSERT_TRUE(ctl_.data().SetMdPreset(4));
    ctl_.data().SetPanTiltOperable(true);
    ctl_.data().SetZoomOperable(true);
    struct Row {
        const char* name;
        int32_t camera, pan, tilt, zoom;
        bool pan_tilt, zoomable;
        bool at;
    };
    const Row rows[] = {
        {"there", 1, 1000, -200, 300, true, true, true},
        {"within 50", 1, 1050, -250, 250, true, true, true},
        {"pan 51 away", 1, 1051, -200, 300, true, true, false},
        {"tilt 51 away", 1, 1000, -149, 300, true, true, false},
        {"zoom 51 away", 1, 1000, -200, 351, true, true, false},
        {"another camera", 2, 1000, -200, 300, true, true, false},
        {"pan and tilt fixed", 1, 5000, 5000, 300, false, true, true},
        {"no zoom", 1, 1000, -200, 9000, true, false, true},
        {"far extremes", 1, INT32_MIN, -200, 300, true, true, false},
    };
    for (const Row& row : rows) {
        CQVDataCamOpe now;
        now.camera = row.camera;
        now.pan = row.pan;
        now.tilt = row.tilt;
        now.zoom = row.zoom;
        ctl_.data().SetCameraOperation(now);
        ctl_.data().SetPanTiltOperable(row.pan_tilt);
        ctl_.data().SetZoomOperable(row.zoomable);
        EXPECT_EQ(child.IsAtPresetPosition(), row.at) << row.name;
    }
    ASSERT_TRUE(ctl_.data().SetMdPreset(5));
    EXPECT_TRUE(child.IsAtPresetPosition()) << "a preset the camera did not list";
}

TEST_F(SessionControl, AreaKeys) {
    Start();
    Open();
    CAreaData area;
    area.enabled = 1;
    ASSERT_TRUE(ctl_.data().SetArea(1, area));
    ASSERT_TRUE(ctl_.data().SelectArea(1));
    struct Case {
        uint32_t key;
        bool auto_running;
        int32_t selected;  // afterwards
        bool consumed;
    };
    const Case cases[] = {
        {0x70, false, 1, true},   // F1 with area 1 selected: nothing
        {0x71, false, 1, true},   // F2: area 2 is not in use
        {0x1B, true, 1, true},    // Esc while the automatic sensitivity runs: swallowed
        {0x1B, false, 0, true},   // Esc clears the selection
        {0x70, false, 1, true},   // F1 selects area 1
        {0x74, false, 1, false},  // F5 is not the view's
        {'A', false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const int32_t before = ctl_.data().GetSelectedArea();
        ctl_.data().SetAutoSensitivityRunning(c.auto_running);
        widgets_.notes.clear();
        EXPECT_EQ(ctl_.HandleKey(c.key), c.consumed);
        Pump();
        EXPECT_EQ(ctl_.data().GetSelectedArea(), c.selected);
        const std::vector<std::string> told = {"send 2:34", "3:8=" + std::to_string(c.selected)};
        EXPECT_EQ(widgets_.notes, c.selected != before ? told : std::vector<std::string>{});
    }
    // Unconnected: no key selects.
    ctl_.data().SetAutoSensitivityRunning(false);
    ctl_.data().SetConnectionState(kMsModeUnconnected);
    EXPECT_TRUE(ctl_.HandleKey(0x1B));
    EXPECT_EQ(ctl_.data().GetSelectedArea(), 1);
}

TEST_F(SessionControl, SuspendAndResume) {
    struct Case {
        int32_t mode;                    // before the suspend
        bool video;                      // the video page active
        std::vector<std::string> calls;  // the document's, through suspend and resume
        int32_t after;
    };
    const Case cases[] = {
        {kMsModeReceiving, false, {"disconnect 3", "connect 3"}, kMsModeOpeningSettings},
        {kMsModeSettingsOnly, true, {"disconnect 3", "connect 4"}, kMsModeOpeningSettings},
        {kMsModeOpeningSettings, false, {"disconnect 1"}, kMsModeUnconnected},
        {kMsModeUnconnected, false, {}, kMsModeUnconnected},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ctl_.data().SetConnectionState(c.mode);
        if (c.video)
            ctl_.data().SelectVideoImage();
        else
            ctl_.data().SelectLiveImage();
        ctl_.OnPowerEvent(kMsPowerSuspend);
        Pump();
        if (c.calls.size() > 1) EXPECT_EQ(ctl_.mode(), kMsModeSuspended);
        ctl_.OnPowerEvent(kMsPowerResumeSuspend);
        Pump();
        // Only the first resume after a suspend reconnects.
        ctl_.OnPowerEvent(kMsPowerResumeAutomatic);
        Pump();
        EXPECT_EQ(doc_.Take(), c.calls);
        EXPECT_EQ(ctl_.mode(), c.after);
        ctl_.data().SetConnectionState(kMsModeUnconnected);
    }
    // A resume this controller saw no suspend for leaves the session alone.
    ctl_.data().SetConnectionState(kMsModeSuspended);
    ctl_.OnPowerEvent(kMsPowerResumeSuspend);
    Pump();
    EXPECT_TRUE(doc_.Take().empty());
    EXPECT_TRUE(ui_.boxes().empty());
}

TEST_F(SessionControl, FrameRateOverTwoSeconds) {
    Start();
    Open();
    const auto jpeg = jpegtest::compress({.width = 320, .height = 240}, jpegtest::picture(320, 240, 3, 1));
    auto frame = [&] { return ms_test::frame_of(jpeg); };
    ctl_.PostNotify(kMsNoteFrameRateReset, 0);
    Pump();
    EXPECT_EQ(frame_.frame_rate, -1);
    // Frames every 100 ms: the rate shows after 2 s, in tenths (10.0 frames a second).
    for (int i = 0; i <= 20; ++i) {
        auto f = frame();
        ASSERT_EQ(ctl_.OnLiveFrame(f), 1);
        if (i == 19) EXPECT_EQ(frame_.frame_rate, 0);
        clock_.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(frame_.frame_rate, 100);
}

TEST_F(SessionControl, LiveFramesOnAWorkerWhileTheSessionEnds) {
    Start();
    Open();
    const auto jpeg = jpegtest::compress({.width = 320, .height = 240}, jpegtest::picture(320, 240, 3, 1));
    std::vector<std::unique_ptr<CImgBuffer>> frames;
    for (int i = 0; i < 20; ++i) frames.push_back(ms_test::frame_of(jpeg));
    std::atomic<int> taken{0};
    // The decoding worker hands frames on while the user-interface thread resets the count and
    // closes the images: every frame is either taken in mode 5 or refused after it.
    std::thread worker([&] {
        for (auto& f : frames) {
            taken += ctl_.OnLiveFrame(f);
            clock_.advance(std::chrono::milliseconds(150));
        }
    });
    ctl_.PostNotify(kMsNoteFrameRateReset, 0);
    Pump();
    ctl_.Disconnect(2);
    worker.join();
    Pump();
    EXPECT_EQ(ctl_.mode(), kMsModeSettingsOnly);
    EXPECT_EQ(widgets_.live_frames, 1 + taken.load()) << "Open's frame and the worker's taken ones";
}

}  // namespace
}  // namespace ms_session_test
