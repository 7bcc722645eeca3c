// The session's error tables and policy: every row's box and status text in the recording UI
// services, in each kind of mode, with and without "-L"; and a failure injected on camsim going
// from the document to its box.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/scoped_ui_services.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/server.h"
#include "tools/motionsetup/core/document/ms_document.h"
#include "tools/motionsetup/core/ms_strings.h"
#include "platform/clock/clock.h"
#include "tools/motionsetup/core/session/ms_frame_rate_counter.h"
#include "tools/motionsetup/core/session/ms_picture_check.h"
#include "tools/motionsetup/core/session/ms_session_errors.h"
#include "tools/motionsetup/core/session/ms_session_modes.h"
#include "tools/motionsetup/core/tests/ms_sim_camera.h"

namespace ms_session_errors_test {
namespace {

// The view's side of the policy, recorded.
struct Host final : MS_ErrorPolicyHost {
    void ShowStatusText(uint32_t id) override { statuses.push_back(id); }
    void NotifyErrorBox() override { ++notified; }
    void DisconnectAll() override { ++disconnects; }
    void CloseTool(bool set_exit_code) override { closes.push_back(set_exit_code); }
    std::vector<uint32_t> statuses;
    int notified = 0, disconnects = 0;
    std::vector<bool> closes;
};

TEST(MsSessionErrors, TablesAndThePolicyInEachMode) {
    const struct {
        bool viewer;
        int code;
        MS_ErrorMessages want;
    } rows[] = {
        {false, 1, {61282, 61215}}, {false, 2, {61297, 0}},     {false, 3, {61239, 61215}}, {false, 4, {61239, 61211}},
        {false, 5, {0, 61211}},     {false, 6, {61239, 61208}}, {false, 7, {0, 61208}},     {false, 8, {61239, 61210}},
        {false, 9, {0, 61210}},     {false, 10, {61240, 61215}}, {false, 11, {0, 0}},       {true, -7, {61240, 61215}},
        {true, -6, {61239, 61216}}, {true, -5, {0, 61216}},     {true, -4, {0, 0}},         {true, -3, {61239, 61214}},
        {true, -2, {61297, 0}},     {true, -1, {61239, 61215}},
    };
    for (const auto& r : rows) {
        const MS_ErrorMessages m = r.viewer ? MS_ViewerErrorMessages(r.code, false) : MS_SettingErrorMessages(r.code, false);
        EXPECT_EQ(m, r.want) << r.viewer << " " << r.code;
        const struct {
            int mode;
            bool launcher;
            bool box, ends;
        } modes[] = {
            {kMsModeOpeningSettings, true, true, true},  // while opening: always boxed
            {kMsModeReceiving, false, true, true},
            {kMsModeReceiving, true, m.box == 61240, true},  // -L, once open: only 61240 is boxed
            {kMsModeUnconnected, false, false, false},
        };
        for (const auto& mode : modes) {
            SCOPED_TRACE(::testing::Message() << r.viewer << " " << r.code << " mode " << mode.mode << " -L " << mode.launcher);
            platform::ui::RecordingUiServices ui(&MS_Strings());
            platform::testing::ScopedUiServices scoped(ui);
            Host host;
            MS_ErrorPolicy policy(host);
            policy.Handle(mode.mode, mode.launcher, m);
            EXPECT_EQ(host.statuses, m.status ? std::vector<uint32_t>{m.status} : std::vector<uint32_t>{});
            const bool boxed = m.box && mode.box;
            ASSERT_EQ(ui.boxes().size(), boxed ? 1u : 0u);
            if (boxed) EXPECT_EQ(ui.boxes()[0].text, MS_Strings().get_wide(m.box));
            const bool ends = m.box && mode.ends;
            // Editing ends (notification 32) before every ending, boxed or not.
            EXPECT_EQ(host.notified, ends ? 1 : 0);
            EXPECT_EQ(host.disconnects, ends ? 1 : 0);
            // The exit code 255 is asked for except after 61297.
            EXPECT_EQ(host.closes, ends ? std::vector<bool>{m.box != 61297} : std::vector<bool>{});
        }
    }
    EXPECT_EQ(MS_SettingErrorMessages(2, true), (MS_ErrorMessages{61298, 0}));
    EXPECT_EQ(MS_ViewerErrorMessages(-2, true), (MS_ErrorMessages{61298, 0}));
}

TEST(MsSessionErrors, SecondErrorWhileTheBoxShowsIsDropped) {
    // The box is modal and runs a loop: an ending error delivered meanwhile, while opening or
    // once open, is neither boxed nor ends the session a second time; its status text shows.
    for (const int mode : {kMsModeOpeningSettings, kMsModeOpeningImages, kMsModeReceiving}) {
        SCOPED_TRACE(mode);
        platform::ui::RecordingUiServices ui(&MS_Strings());
        platform::testing::ScopedUiServices scoped(ui);
        Host host;
        MS_ErrorPolicy policy(host);
        int answered = 0;
        ui.set_answerer([&](const platform::ui::RecordingUiServices::Box&) {
            if (answered++ == 0) policy.Handle(mode, false, MS_ViewerErrorMessages(-7, false));
            return platform::ui::IDOK;
        });
        policy.Handle(mode, false, MS_ViewerErrorMessages(-3, false));
        EXPECT_EQ(ui.box_texts(), std::vector<std::u16string>{MS_Strings().get_wide(61239)});
        EXPECT_EQ(host.statuses, (std::vector<uint32_t>{61214, 61215}));
        EXPECT_EQ(host.notified, 1);
        EXPECT_EQ(host.disconnects, 1);
        EXPECT_EQ(host.closes, std::vector<bool>{true});
        EXPECT_FALSE(policy.handling());
    }
}

// The document's errors to the policy, as the view does it while opening the settings.
class ErrorView final : public CMotionSetupViewEventLisner {
  public:
    explicit ErrorView(MS_ErrorPolicy& policy) : policy_(policy) {}
    bool OnPlayerFrame(int, std::unique_ptr<QVPlayerFrame>&, uint32_t) override { return false; }
    void OnControlRightChanged(int, int) override {}
    void OnCameraStatus(int) override {}
    int OnLiveFrame(std::unique_ptr<CImgBuffer>&) override { return 0; }
    void OnRecordingError(int) override {}
    void OnCameraOperation(int, const CQVDataCamOpe*) override {}
    void OnExternalIo(int32_t, int) override {}
    void OnMdStatusResult(int) override {}
    void OnSessionOpened(int) override {}
    void OnSettingError(int type) override { Post(MS_SettingErrorMessages(type, false)); }
    void OnViewerOpened(int) override {}
    void OnViewerError(int code) override { Post(MS_ViewerErrorMessages(code, false)); }
    void OnCameraValue(int, int32_t) override {}
    int OnPresetList(std::vector<CPresetData>&) override { return 0; }
    void OnSettingsLoaded(const CKxsData&, bool) override {}
    void OnSettingsSaved() override {}

    // Handles the posted errors on the test's thread, as the view's thread would.
    bool HandleNext(int mode) {
        std::unique_lock l(m_);
        if (!cv_.wait_for(l, std::chrono::seconds(30), [&] { return !posted_.empty(); })) return false;
        const MS_ErrorMessages m = posted_.front();
        posted_.erase(posted_.begin());
        l.unlock();
        policy_.Handle(mode, true, m);
        return true;
    }

  private:
    void Post(MS_ErrorMessages m) {
        std::lock_guard g(m_);
        posted_.push_back(m);
        cv_.notify_all();
    }
    MS_ErrorPolicy& policy_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<MS_ErrorMessages> posted_;
};

TEST(MsSessionErrors, InjectedFailuresOnCamsimGiveTheirBoxes) {
    const struct {
        const char* name;
        int http;         // the opening's HTTP status (0: another tool holds the camera)
        uint32_t box, status;
        bool exit_code;
    } cases[] = {
        {"403", 403, 61240, 61215, true},
        {"401", 401, 61282, 61215, true},
        {"other tool", 0, 61297, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ui::RecordingUiServices ui(&MS_Strings());
        platform::testing::ScopedUiServices scoped(ui);
        auto cam = ms_test::start_md_camera();
        if (c.http) {
            camsim::Fault f;
            f.kind = camsim::FaultKind::HttpStatus;
            f.match = "pt=1";
            f.param = c.http;
            f.count = 4;
            cam->injectFault(f);
        } else {
            cam->holdSettingSessionAsOther();
        }
        Host host;
        MS_ErrorPolicy policy(host);
        ErrorView view(policy);
        CMotionSetupDoc doc(ms_test::host_of(*cam).get(), {});
        doc.SetViewListener(&view);
        ASSERT_EQ(doc.Connect(1), 1);
        ASSERT_TRUE(view.HandleNext(kMsModeOpeningSettings));
        ASSERT_EQ(ui.boxes().size(), 1u);
        EXPECT_EQ(ui.boxes()[0].text, MS_Strings().get_wide(c.box));
        EXPECT_EQ(host.statuses, c.status ? std::vector<uint32_t>{c.status} : std::vector<uint32_t>{});
        EXPECT_EQ(host.closes, std::vector<bool>{c.exit_code});
        doc.SetViewListener(nullptr);
        doc.Disconnect(1);
    }
}

// Posts recorded as text, from whichever thread makes them.
struct Poster final : MS_PicturePoster {
    void PostNotify(int code, int64_t value) override {
        std::lock_guard g(m);
        posts.push_back("notify " + std::to_string(code) + " " + std::to_string(value & 0xFFFF) + "x" +
                        std::to_string(value >> 16));
    }
    void PostError(uint32_t box, uint32_t status) override {
        std::lock_guard g(m);
        posts.push_back("error " + std::to_string(box) + " " + std::to_string(status));
    }
    std::mutex m;
    std::vector<std::string> posts;
};

TEST(MsPictureCheck, FirstPictureInTheRowAndSizeChangesPosted) {
    Poster poster;
    MS_PictureCheck check(poster);
    const struct {
        int32_t w, h;
        int row;
        int reset_before;  // 1 a camera switch, 2 a new session
        bool pass;
        const char* post;  // nullptr: none
    } steps[] = {
        {352, 288, 0, 0, false, "error 61288 0"},  // not a size of the row: dropped
        {768, 576, 0, 0, false, "error 61288 0"},  // the other row's
        {320, 240, 0, 0, true, "notify 23 320x240"},
        {320, 240, 0, 0, true, nullptr},             // the same size again
        {352, 240, 0, 0, true, "notify 23 352x240"},  // only the first picture is size-checked
        {352, 240, 0, 1, false, "error 61288 0"},     // after a camera switch it is again
        {384, 288, 1, 0, true, "notify 23 384x288"},
        {384, 288, 1, 1, true, nullptr},               // a camera switch keeps the last size
        {384, 288, 1, 2, true, "notify 23 384x288"},  // a new session posts it again
    };
    size_t seen = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
        if (s.reset_before) check.Reset(s.reset_before == 2);
        // Frames come from the decoding and player threads.
        bool passed = false;
        std::thread([&] { passed = check.Check(s.w, s.h, s.row); }).join();
        EXPECT_EQ(passed, s.pass);
        std::lock_guard g(poster.m);
        ASSERT_EQ(poster.posts.size(), seen + (s.post ? 1 : 0));
        if (s.post) EXPECT_EQ(poster.posts.back(), s.post);
        seen = poster.posts.size();
    }
}

TEST(MsFrameRateCounter, RatesOverTwoSecondsInTenths) {
    platform::clock::FakeClock clock;
    MS_FrameRateCounter counter(clock);
    EXPECT_EQ(counter.Count(), 0);  // the first frame starts the count
    // 30 frames in 2000 ms: 15.0 fps; none shown before the 2000 ms are up.
    for (int i = 1; i < 30; ++i) {
        clock.advance(std::chrono::milliseconds(2000 / 30));
        EXPECT_EQ(counter.Count(), std::nullopt) << i;
    }
    clock.advance(std::chrono::milliseconds(2000 - 29 * (2000 / 30)));
    EXPECT_EQ(counter.Count(), 150);
    // 3 frames over 2100 ms: 142 hundredths, shown as 14 tenths (1.4 fps), rounded half up.
    for (int i = 0; i < 2; ++i) {
        clock.advance(std::chrono::milliseconds(700));
        EXPECT_EQ(counter.Count(), std::nullopt);
    }
    clock.advance(std::chrono::milliseconds(700));
    EXPECT_EQ(counter.Count(), 14);
    // 5 frames over 2000 ms: 250 hundredths, 25 tenths.
    for (int i = 0; i < 4; ++i) {
        clock.advance(std::chrono::milliseconds(400));
        EXPECT_EQ(counter.Count(), std::nullopt);
    }
    clock.advance(std::chrono::milliseconds(400));
    EXPECT_EQ(counter.Count(), 25);
    counter.Reset();
    EXPECT_EQ(counter.Count(), 0);
}

TEST(MsSessionModes, TransitionsAndPowerEvents) {
    using E = MS_SessionEvent;
    const struct {
        int mode;
        E event;
        int arg, want;
    } steps[] = {
        {0, E::kConnect, 1, 1},  {0, E::kConnect, 2, 3},  {7, E::kConnect, 3, 1},  {2, E::kConnect, 2, 3},
        {0, E::kConnect, 5, 0},  {1, E::kSettingsOpened, 1, 3}, {1, E::kSettingsOpened, 0, 2},
        {2, E::kSettingsOpened, 1, 3},  // the first load came first
        {3, E::kViewerOpened, 0, 4}, {3, E::kViewerOpened, 1, 3}, {4, E::kLiveImage, 0, 5}, {2, E::kLiveImage, 0, 2},
        {3, E::kSettingsLoaded, 1, 2}, {5, E::kSettingsLoaded, 0, 5},
        {6, E::kDisconnected, 1, 0}, {5, E::kDisconnected, 2, 2}, {6, E::kDisconnected, 3, 7}, {0, E::kDisconnected, 1, 0},
        // Late openings and loads after a disconnection.
        {0, E::kSettingsOpened, 1, 0}, {6, E::kSettingsOpened, 0, 6}, {7, E::kViewerOpened, 0, 7},
        {0, E::kViewerOpened, 0, 0}, {6, E::kSettingsLoaded, 1, 6}, {7, E::kSettingsLoaded, 1, 7},
    };
    for (const auto& s : steps)
        EXPECT_EQ(MS_NextMode(s.mode, s.event, s.arg), s.want) << s.mode << " " << int(s.event) << " " << s.arg;
    EXPECT_EQ(MS_DisconnectingMode(5, 1), kMsModeDisconnecting);
    EXPECT_EQ(MS_DisconnectingMode(5, 2), 5);
    EXPECT_EQ(MS_DisconnectingMode(7, 1), 7);
    for (int mode = 0; mode < 8; ++mode)
        EXPECT_EQ(MS_CanDisconnect(mode), mode != 0 && mode != 6 && mode != 7) << mode;
    for (int event = 0; event < 20; ++event)
        EXPECT_EQ(MS_IsResumeEvent(event), event == 6 || event == 7 || event == 18) << event;

    const int suspend[] = {0, 1, 3, 3, 3, 3, 0, 0};  // by mode 0-7
    for (int mode = 0; mode < 8; ++mode) EXPECT_EQ(MS_SuspendDisconnectType(mode), suspend[mode]) << mode;
    EXPECT_EQ(MS_ResumeConnectType(7, 7, false), 3);
    EXPECT_EQ(MS_ResumeConnectType(7, 18, true), 4);  // video mode: settings only
    EXPECT_EQ(MS_ResumeConnectType(7, 4, false), 0);
    EXPECT_EQ(MS_ResumeConnectType(2, 6, false), 0);
}

}  // namespace
}  // namespace ms_session_errors_test
