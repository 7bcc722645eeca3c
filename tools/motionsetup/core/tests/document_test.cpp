// The document on camsim: the first full connection (61287 once, the video folder, settings then
// images), settings-only and images-only connections by the requests they send, a save through
// it, another tool holding the camera; the test videos: two documents in one folder, the list
// text against GNU date, lengths rounded half up, sizes outside the row, deletes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/media.h"
#include "sim/server.h"
#include "sim/tests/sim_test_util.h"
#include "tools/motionsetup/core/document/ms_document.h"
#include "tools/motionsetup/core/ms_avi_file.h"
#include "tools/motionsetup/core/ms_strings.h"
#include "tools/motionsetup/core/session/ms_status_display.h"
#include "tools/motionsetup/core/tests/ms_sim_camera.h"

namespace ms_document_test {
namespace {

namespace fs = std::filesystem;
constexpr auto kBound = std::chrono::seconds(30);
const std::string& kSet = ms_test::kSettingPrefix;

// The view's side: what the document relays, as text.
class View final : public CMotionSetupViewEventLisner, public ms_test::EventText {
  public:
    bool OnPlayerFrame(int, std::unique_ptr<QVPlayerFrame>&, uint32_t) override { return false; }
    void OnControlRightChanged(int code, int) override { Note("control " + std::to_string(code)); }
    void OnCameraStatus(int value) override { Note("status " + std::to_string(value)); }
    int OnLiveFrame(std::unique_ptr<CImgBuffer>&) override {
        ++frames_;
        return 0;
    }
    void OnRecordingError(int code) override { Note("recording " + std::to_string(code)); }
    void OnCameraOperation(int code, const CQVDataCamOpe*) override { Note("operation " + std::to_string(code)); }
    void OnExternalIo(int32_t, int) override {}
    void OnMdStatusResult(int code) override { Note("md " + std::to_string(code)); }
    void OnSessionOpened(int flag) override { Note("session " + std::to_string(flag)); }
    void OnSettingError(int type) override { Note("error " + std::to_string(type)); }
    void OnViewerOpened(int failure) override { Note("viewer " + std::to_string(failure)); }
    void OnViewerError(int code) override { Note("viewer error " + std::to_string(code)); }
    void OnCameraValue(int code, int32_t value) override {
        Note("value " + std::to_string(code) + " " + std::to_string(value));
    }
    int OnPresetList(std::vector<CPresetData>& presets) override {
        Note("presets " + std::to_string(presets.size()));
        return 0;
    }
    void OnSettingsLoaded(const CKxsData& data, bool first) override { AddLoaded(data, first); }
    void OnSettingsSaved() override { Note("saved"); }

    // The live frames counted when event `index` was reported.
    size_t FramesAt(size_t index) { return NumberAt(index); }

  private:
    // Each event with the live frames counted so far.
    void Note(std::string e) { Add(std::move(e), frames_); }
    std::atomic<size_t> frames_{0};
};

using ms_test::host_of;
using ms_test::setting_requests;

std::unique_ptr<camsim::CameraServer> start_md_camera(size_t cameras = 1) {
    return ms_test::start_md_camera("127.0.0.1", cameras);
}

std::vector<std::string> targets(camsim::CameraServer& cam, size_t from = 0) {
    return ms_test::authorised_targets(cam, from);
}

class MsDocument : public ::testing::Test {
  protected:
    platform::ui::RecordingUiServices ui_{&MS_Strings()};
    platform::testing::ScopedUiServices scoped_{ui_};
    platform::testing::TempDir data_{"motionsetup-doc"};
    platform::testing::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().c_str()};
};

TEST_F(MsDocument, FullConnectionSettingsThenImagesAndEachTypesRequests) {
    auto cam = start_md_camera(2);
    View view;
    CMotionSetupDoc doc(host_of(*cam).get(), {.recording_available = false});
    doc.SetViewListener(&view);
    ASSERT_EQ(doc.Connect(1), 1);
    ASSERT_TRUE(view.WaitFor("viewer 0")) << ::testing::PrintToString(view.Events());
    EXPECT_EQ(doc.video_folder(), data_.path() / "MotionSetupVideo");
    EXPECT_TRUE(fs::is_directory(doc.video_folder()));
    auto events = view.Events();
    // The setting client's values as the view's codes, then the images after the settings.
    const std::vector<std::string> first = {"value 0 0", "value 1 1", "value 5 1", "value 2 1", "value 4 1",
                                            "value 3 1", "presets 20", "loaded 1", "session 1"};
    ASSERT_GE(events.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + std::ptrdiff_t(first.size())), first);
    EXPECT_TRUE(doc.IsSettingSessionReady());
    const auto reads = setting_requests(targets(*cam));
    ASSERT_GE(reads.size(), 5u);
    EXPECT_EQ(reads[0], "pt=1");
    EXPECT_EQ(reads[1], "el=ra00,ra01,ra03,ra04");
    EXPECT_EQ(reads[2], "tl=db11,db12,db13,oi10,oi11,oi12");
    EXPECT_EQ(reads[3], "tl=hb10,hb00,oj11,oe00&el=hb10,hb00");
    EXPECT_EQ(reads[4].rfind("el=ea01,ea00,", 0), 0u);
    CQVHttpNameData name;
    EXPECT_EQ(doc.GetCameraName(0, &name), 1);

    // A camera switch: 7 at once, the held-back 8 with the next live frame after it.
    cam->selectCamera(2);
    ASSERT_TRUE(view.WaitFor("operation 8")) << ::testing::PrintToString(view.Events());
    events = view.Events();
    const auto seven = std::find(events.begin(), events.end(), "operation 7");
    const auto eight = std::find(events.begin(), events.end(), "operation 8");
    ASSERT_NE(seven, events.end());
    EXPECT_LT(seven, eight);
    EXPECT_LT(view.FramesAt(size_t(seven - events.begin())), view.FramesAt(size_t(eight - events.begin())));

    // A save through the document: what the camera stores is what it holds now.
    CKxsData edit = view.Loaded();
    edit.Mutable(0)->areas[1].name = u"Back yard";
    EXPECT_EQ(doc.EqualsCameraSettings(edit), 0);
    ASSERT_EQ(doc.SaveSettings(edit), 1);
    ASSERT_TRUE(view.WaitFor("saved"));
    EXPECT_EQ(doc.EqualsCameraSettings(edit), 1);
    EXPECT_EQ(cam->settingValue("oi21-0"), "Back yard");

    // Images closed: settings only from here. A reconnection of type 4 sends only setting
    // requests, one of type 2 only camera requests.
    ASSERT_EQ(doc.Disconnect(1), 1);
    EXPECT_EQ(setting_requests(targets(*cam)).back(), "pt=5");
    EXPECT_FALSE(doc.HasViewer());
    size_t mark = targets(*cam).size();
    ASSERT_EQ(doc.Connect(4), 1);
    ASSERT_TRUE(view.WaitFor("session 0"));
    auto sent = targets(*cam, mark);
    EXPECT_FALSE(sent.empty());
    for (const auto& t : sent) EXPECT_EQ(t.rfind(kSet, 0), 0u) << t;
    EXPECT_FALSE(doc.HasViewer());

    mark = targets(*cam).size();
    ASSERT_EQ(doc.Connect(2), 1);
    ASSERT_TRUE(view.WaitFor("viewer 0", 2));
    sent = targets(*cam, mark);
    EXPECT_FALSE(sent.empty());
    for (const auto& t : sent) EXPECT_NE(t.rfind("/admin/-set-", 0), 0u) << t;
    EXPECT_EQ(doc.Disconnect(2), 1);
    EXPECT_TRUE(doc.HasSettingClient());  // type 2 closes only the images

    // 61287 was shown once, at the first full connection only.
    ASSERT_EQ(doc.Connect(1), 1);
    const auto boxes = ui_.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, MS_Strings().get_wide(61287));
    EXPECT_EQ(boxes[0].caption, MS_Strings().get_wide(57344));
    doc.Disconnect(1);
}

TEST_F(MsDocument, AnotherToolHoldsTheCamera) {
    auto cam = start_md_camera();
    cam->holdSettingSessionAsOther();
    View view;
    CMotionSetupDoc doc(host_of(*cam).get(), {});
    doc.SetViewListener(&view);
    ASSERT_EQ(doc.Connect(3), 1);
    ASSERT_TRUE(view.WaitFor("error 2")) << ::testing::PrintToString(view.Events());
    doc.Disconnect(1);
    for (const auto& t : setting_requests(targets(*cam))) EXPECT_NE(t, "pt=5");
    EXPECT_FALSE(doc.HasViewer());
    // Without a connection record nothing connects.
    CMotionSetupDoc none(nullptr, {});
    EXPECT_EQ(none.Connect(1), 0);
}

TEST_F(MsDocument, TwoDocumentsRecordingInOneFolderNeverOverwrite) {
    auto cam_a = start_md_camera();
    auto cam_b = ms_test::start_md_camera("127.0.0.2");
    auto host_b = host_of(*cam_b);
    View va, vb;
    CMotionSetupDoc a(host_of(*cam_a).get(), {}), b(host_b.get(), {});
    a.SetViewListener(&va);
    b.SetViewListener(&vb);
    ASSERT_EQ(a.Connect(1), 1);
    ASSERT_EQ(b.Connect(1), 1);
    ASSERT_TRUE(va.WaitFor("viewer 0"));
    ASSERT_TRUE(vb.WaitFor("viewer 0"));
    const fs::path folder = a.video_folder();
    ASSERT_EQ(folder, b.video_folder());

    // Both number from 0: the second takes the next free name, and so on.
    ASSERT_EQ(a.StartRecording(), 1);
    ASSERT_EQ(b.StartRecording(), 1);
    EXPECT_EQ(a.StartRecording(), 0);  // one recording at a time
    EXPECT_EQ(a.StopRecording(false), 1);
    EXPECT_EQ(b.StopRecording(false), 1);
    ASSERT_EQ(a.StartRecording(), 1);
    EXPECT_EQ(a.StopRecording(true), 1);  // discarded: its file goes
    ASSERT_EQ(b.StartRecording(), 1);
    EXPECT_EQ(b.StopRecording(false), 1);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // a: 000, then 002 (discarded); b: 001, then 002 once free again.
    EXPECT_EQ(names, (std::vector<std::string>{"video-000.qvf", "video-001.qvf", "video-002.qvf"}));
    b.Disconnect(1);

    // Numbers are not reused within a connection, even for a deleted file; the next full
    // connection starts at 0 again.
    fs::remove(folder / "video-000.qvf");
    ASSERT_EQ(a.StartRecording(), 1);
    EXPECT_EQ(a.StopRecording(false), 1);
    EXPECT_TRUE(fs::exists(folder / "video-003.qvf")) << [&] {
        std::string l;
        for (const auto& e : fs::directory_iterator(folder)) l += e.path().filename().string() + " ";
        return l;
    }();
    EXPECT_FALSE(fs::exists(folder / "video-000.qvf"));
    a.Disconnect(1);
    ASSERT_EQ(a.Connect(1), 1);
    ASSERT_TRUE(va.WaitFor("viewer 0", 2));
    ASSERT_EQ(a.StartRecording(), 1);
    EXPECT_EQ(a.StopRecording(false), 1);
    EXPECT_TRUE(fs::exists(folder / "video-000.qvf"));
    a.Disconnect(1);
}

// The MD requests' "p=" values, from index `from` of the authorised requests on.
std::vector<std::string> md_requests(camsim::CameraServer& cam, size_t from = 0) {
    std::vector<std::string> out;
    for (const auto& t : targets(cam, from)) {
        const size_t p = t.find("&p=");
        if (t.find("/MD?") != std::string::npos && p != std::string::npos) out.push_back(t.substr(p + 3));
    }
    return out;
}

struct DisplayHost final : MS_StatusDisplayHost {
    void ShowStatusText(uint32_t id) override { statuses.push_back(id); }
    void PostNotifyDisplay(int value) override { notified.push_back(value); }
    std::vector<uint32_t> statuses;
    std::vector<int> notified;
};

TEST_F(MsDocument, StatusDisplaySendsEachSetOnce) {
    auto cam = start_md_camera();
    View view;
    CMotionSetupDoc doc(host_of(*cam).get(), {});
    doc.SetViewListener(&view);
    ASSERT_EQ(doc.Connect(1), 1);
    ASSERT_TRUE(view.WaitFor("viewer 0"));
    DisplayHost host;
    MS_StatusDisplay display(&doc, host);
    CParameterData set = view.Loaded().Set(0);
    set.selected = 1;
    const size_t mark = targets(*cam).size();
    // Each MD request is sent in order on the control worker; wait for the count wanted.
    auto wait_md = [&](size_t n) {
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (md_requests(*cam, mark).size() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return md_requests(*cam, mark);
    };
    ASSERT_TRUE(display.Start(set));
    auto md = wait_md(3);
    ASSERT_EQ(md.size(), 3u);
    EXPECT_EQ(md[0], "1");
    EXPECT_EQ(md[1].rfind("oc00=", 0), 0u) << md[1];
    EXPECT_NE(md[1].find("oi00=1"), std::string::npos) << md[1];
    EXPECT_EQ(md[2], "2");
    display.Resend(set);  // unchanged: nothing goes out
    set.areas[0].level = 77;
    display.Resend(set);
    md = wait_md(4);
    ASSERT_EQ(md.size(), 4u);
    EXPECT_NE(md[3].find("oi10=0:0:0:80:60:77:"), std::string::npos) << md[3];
    display.Stop(set);  // the stop form (no area selected), then p=5
    md = wait_md(6);
    ASSERT_EQ(md.size(), 6u);
    EXPECT_NE(md[4].find("oi00=0"), std::string::npos) << md[4];
    EXPECT_EQ(md[5], "5");
    EXPECT_TRUE(host.statuses.empty());
    doc.Disconnect(1);
    // Without images the display cannot start.
    EXPECT_FALSE(display.Start(set));
    EXPECT_EQ(host.statuses, std::vector<uint32_t>{MS_StatusDisplay::kStartFailed});
    EXPECT_EQ(host.notified, std::vector<int>{0});
}

// A test video of `frames` frames of width x height, the last at `last_ms`, captured at `t`.
void write_video(const fs::path& path, int width, int height, uint32_t t, uint32_t last_ms, int frames = 3) {
    CMotionSetupAviWriteFile w(path, width, height, 10);
    ASSERT_TRUE(w.Create());
    for (int n = 0; n < frames; ++n) {
        camsim::KxSegment kx;
        kx.cameraTime = t + uint32_t(n);
        const auto jpeg = camsim::jpeg_test_frame(width, height, uint32_t(n), 80, &kx);
        const uint32_t ms = n + 1 == frames ? last_ms : last_ms * uint32_t(n) / uint32_t(frames);
        ASSERT_TRUE(w.WriteFrame(jpeg.data(), jpeg.size(), ms, 0));
    }
    ASSERT_TRUE(w.Close());
}

TEST_F(MsDocument, VideoListTextsSizesAndDeletes) {
    NVR_REQUIRE_TOOL("date");
    const fs::path dir = data_.path() / "videos";
    fs::create_directories(dir);
    const uint32_t t = 1700000000;
    write_video(dir / "video-000.qvf", 320, 240, t, 2400);
    write_video(dir / "VIDEO-001.QVF", 640, 480, t + 3600, 2500);
    write_video(dir / "video-002.qvf", 352, 240, t, 1000);  // not a size of the row
    write_video(dir / "video-003.avi", 320, 240, t, 1000);  // not a test video's name
    std::ofstream(dir / "video-004.qvf") << "not a video";

    CMotionSetupDoc doc(nullptr, {});
    EXPECT_EQ(doc.RefreshVideoList({}, 0), 0);  // no folder known yet
    ASSERT_EQ(doc.RefreshVideoList(dir, 0), 1);
    ASSERT_EQ(doc.video_count(), 2);
    auto date = [](uint32_t when) {
        std::string s = platform::testing::run("date -d @" + std::to_string(when) + " '+%y/%m/%d- %H:%M:%S'");
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    };
    for (int i = 0; i < 2; ++i) {
        std::u16string text;
        ASSERT_EQ(doc.GetVideoText(i, &text), 1);
        const bool first = doc.video_path(i).filename() == "video-000.qvf";
        EXPECT_EQ(platform::text::utf16_to_utf8(text), date(first ? t : t + 3600) + (first ? " (2sec)" : " (3sec)"));
    }
    std::u16string text;
    EXPECT_EQ(doc.GetVideoText(2, &text), 0);
    ASSERT_EQ(doc.RefreshVideoList(dir, 1), 1);
    EXPECT_EQ(doc.video_count(), 0);  // the 768 x 576 row holds none of them
    ASSERT_EQ(doc.RefreshVideoList(dir, 0), 1);

    // A delete that fails keeps the entry (a folder of that name now stands there).
    const fs::path kept = doc.video_path(0);
    fs::remove(kept);
    fs::create_directories(kept / "inside");
    EXPECT_EQ(doc.DeleteVideo(0), 0);
    EXPECT_EQ(doc.video_count(), 2);
    fs::remove_all(kept);
    EXPECT_EQ(doc.DeleteVideo(0), 1);  // a file already gone counts as deleted
    EXPECT_EQ(doc.video_count(), 1);

    ASSERT_EQ(doc.OpenVideo(0, 0), 1);
    EXPECT_TRUE(doc.IsVideoSelected());
    EXPECT_EQ(doc.GetVideoFrameCount(), 3);
    EXPECT_EQ(doc.DeleteVideo(5), 0);
    EXPECT_EQ(doc.DeleteVideo(0), 1);
    EXPECT_FALSE(doc.IsVideoSelected());
    EXPECT_EQ(doc.GetVideoFrameCount(), 0);
    EXPECT_EQ(doc.video_count(), 0);
}

}  // namespace
}  // namespace ms_document_test
