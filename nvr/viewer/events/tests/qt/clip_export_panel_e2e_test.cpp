// The export command of the event panel through a whole storage server, its dialogs answered by
// their widgets: a minute recorded from the simulated camera by CaptureDaemon becomes a movie of
// JPEG frames with one caption each, whose sound part is handed to the audio control; an hour laid
// with the container library and transferred by RetrievalDaemon behind Apache shows its position
// and bar advancing in many steps, and Cancel midway leaves a movie ffprobe reads. With the real
// audio control (made by its class id from the component registry, as the viewer makes it) the
// camera's recorded sound fills the movie's sound track over the exported range.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QTimeEdit>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nvr/accessengine/tests/ae_recording_fixture.h"
#include "nvr/recordingengine/tests/recorded_media_tools.h"
#include "nvr/soundport/control/soundport_members.h"
#include "nvr/viewer/events/export/clip_export_writer.h"
#include "nvr/viewer/events/export/qt/extract_vid_sel_dlg.h"
#include "nvr/viewer/events/export/qt/extract_video_dlg.h"
#include "nvr/viewer/events/panel/qt/event_panel_window.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_file_dialog.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "nvr/viewer/video/audio_window/testing/fake_sound_port.h"
#include "nvr/viewer/video/tile/testing/recorded_tile_fixture.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/clock/clock.h"
#include "platform/component/component.h"
#include "platform/module/module.h"
#include "platform/testing/jpeg_make.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/scoped_time_zone.h"
#include "platform/testing/tools.h"
#include "platform/testing/utf_text.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/media.h"

namespace {

using platform::testing::run;

// What ffprobe counts in each stream of a movie: codec name and packets, in stream order.
std::vector<std::pair<std::string, int>> StreamPackets(const std::string& movie) {
    const std::string out =
        run("ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets "
            "-of csv=p=0 '" +
            movie + "' 2>&1");
    std::vector<std::pair<std::string, int>> streams;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        streams.emplace_back(line.substr(0, comma), std::atoi(line.c_str() + comma + 1));
    }
    return streams;
}

int PacketsOf(const std::vector<std::pair<std::string, int>>& streams, const std::string& codec) {
    for (const auto& [name, packets] : streams)
        if (name == codec) return packets;
    return -1;
}

// The movie's sound track as raw u-law bytes.
std::string SoundBytes(const std::string& movie) {
    return run("ffmpeg -v error -i '" + movie + "' -map 0:a -c copy -f mulaw - 2>/dev/null");
}

// The master storage server of the viewer's login while it lives (the audio control of an export
// from a loopback storage server is pointed at it).
class MasterLogin {
  public:
    MasterLogin(std::u16string_view host, std::u16string_view port) {
        VSP_Mgr::vm_GetInstance()->vm_SetMasterHost(host);
        VSP_Mgr::vm_GetInstance()->vm_SetMasterPort(port);
    }
    ~MasterLogin() {
        VSP_Mgr::vm_GetInstance()->vm_SetMasterHost(u"");
        VSP_Mgr::vm_GetInstance()->vm_SetMasterPort(u"");
    }
    MasterLogin(const MasterLogin&) = delete;
    MasterLogin& operator=(const MasterLogin&) = delete;
};

// The 80-byte blocks of `sound` that are not a stretch of the simulated camera's 1 kHz tone.
size_t BlocksOtherThanTheTone(const std::string& sound) {
    size_t other = 0;
    for (size_t at = 0; at + 80 <= sound.size(); at += 80)
        other += camsim::mulaw_tone_offset(reinterpret_cast<const uint8_t*>(sound.data() + at), 80, 1000.0) < 0;
    return other;
}

// Whether a movie's JPEG frames are what the engine recorded of [from, to] (seconds): one
// unbroken run of the frames the camera sent, cut where the range's ends fall on the camera's
// times shifted by one delay. The engine stamps a frame with the camera's clock plus the latency
// of the first frame it recorded, which a loaded machine stretches to a second or more, so
// counting the frames sent by the camera's clock alone misses frames at the range's end. The
// end second is whole: its frames may or may not be in. Empty when they are, else why not.
std::string RunOfTheRange(const std::string& movie, const std::vector<camsim::FrameRecord>& sent, int64_t from,
                          int64_t to) {
    std::string error;
    std::vector<std::string> frames;
    for (const std::string& jpeg : recmedia::avi_jpegs("ffprobe", movie, error)) frames.push_back(recmedia::sha256(jpeg));
    if (!error.empty()) return error;
    size_t s = 0;
    const std::string broken = recmedia::run_break(frames, recmedia::sent_jpegs(sent, 1), "frame", 0, &s);
    if (!broken.empty()) return broken;
    const size_t e = s + frames.size() - 1;
    const int64_t first = from * 1000, last = to * 1000;
    int64_t lo = std::max<int64_t>(0, first - sent[s].cameraTimeMs), hi = 10000;
    hi = std::min(hi, last + 999 - sent[e].cameraTimeMs);
    if (s > 0) hi = std::min(hi, first - 1 - sent[s - 1].cameraTimeMs);
    if (e + 1 < sent.size()) lo = std::max(lo, last + 1 - sent[e + 1].cameraTimeMs);
    if (lo > hi)
        return "frames " + std::to_string(s) + ".." + std::to_string(e) + " of " + std::to_string(sent.size()) +
               " sent (camera times " + std::to_string(sent[s].cameraTimeMs) + ".." +
               std::to_string(sent[e].cameraTimeMs) + ") are no one delay of the range " + std::to_string(first) +
               ".." + std::to_string(last);
    return {};
}

class ExportThroughPanel : public tile_testing::RecordedTileFixture {
  protected:
    void SetUp() override {
        RecordedTileFixture::SetUp();
        platform::ui::set_ui_services(&ui);
    }
    void TearDown() override {
        panel.reset();  // the export windows go while their audio control exists
        platform::ui::set_ui_services(nullptr);
        RecordedTileFixture::TearDown();
    }
    // The panel over the selected tile; its export windows use the fake audio control.
    void OpenPanel() {
        host->Selection().SetSelected(tile, true, true);
        tiles = std::make_unique<TileLayoutPanelTiles>(*host);
        panel = std::make_unique<EventPanel>(nullptr, &timeline, platform::clock::real_clock(), 1033);
        panel->SetTiles(tiles.get());
        panel->SetExportSoundControl(&control);
        panel->resize(1000, EventPanel::GetTotalHeight());
        panel->show();
        panel->UpdateButtons();
    }
    // The export command, the range dialog answered with [from, to] and the file dialog with
    // `name` in the test's folder: the export window it opened (null: none), which goes once its
    // export ends (its title then kept in `ended_title`).
    QPointer<ExtractVideoDlg> Export(int64_t from, int64_t to, const std::string& name) {
        platform::clock::SystemTime first, last;
        EXPECT_TRUE(platform::clock::local_system_time(from, first));
        EXPECT_TRUE(platform::clock::local_system_time(to, last));
        panel->SetModalRunner([&](QDialog& dialog) {
            if (auto* range = dynamic_cast<ExtractVidSelDlg*>(&dialog)) {
                range->DatePicker()->setDate(QDate(first.year, first.month, first.day));
                range->FromPicker()->setTime(QTime(first.hour, first.minute, first.second));
                range->ToPicker()->setTime(QTime(last.hour, last.minute, last.second));
                range->OkButton()->click();
                return dialog.result();
            }
            auto* save = dynamic_cast<CNVRFileDialog*>(&dialog);
            if (!save) return int(QDialog::Rejected);
            save->selectFile(QString::fromStdString((dir.path() / name).string()));
            return int(QDialog::Accepted);
        });
        if (!panel->Button(kCmdExport)->isEnabled()) return nullptr;
        QTest::mouseClick(panel->Button(kCmdExport), Qt::LeftButton);
        if (panel->ExportWindows().empty()) return nullptr;
        ExtractVideoDlg* window = panel->ExportWindows().back().get();
        QObject::connect(window, &QDialog::finished, window, [this, window] { ended_title = window->windowTitle(); });
        return window;
    }
    // The window has ended (it may be gone already).
    static bool Ended(const QPointer<ExtractVideoDlg>& window) { return !window || !window->isVisible(); }
    // What the window shows, for a failure's message.
    static std::string Shown(const QPointer<ExtractVideoDlg>& window) {
        return window ? window->Display()->text().toStdString() : std::string("(the window has gone)");
    }

    // The real audio control's library registered (in the registry HALVI_REGISTRY names), so that
    // the export windows make it by its class id.
    static void RegisterTheAudioControl() {
        platform::module::Module library = platform::module::Module::load(SOUNDPORT_LIBRARY);
        ASSERT_TRUE(library) << library.error();
        auto* registered =
            library.function<platform::component::RegisterServerFn>(platform::component::kRegisterServer);
        ASSERT_NE(registered, nullptr);
        ASSERT_EQ(registered(), platform::component::kOk);
    }

    platform::testing::ScopedTimeZone zone{"Europe/Berlin"};
    platform::ui::RecordingUiServices ui;
    audio_window::testing::FakeControl control;
    QString ended_title;
    TimelineMgr timeline{platform::clock::real_clock()};
    std::unique_ptr<TileLayoutPanelTiles> tiles;
    std::unique_ptr<EventPanel> panel;
};

}  // namespace

TEST_F(ExportThroughPanel, AMinuteRecordedBecomesAMovieWithCaptionsThenItsSound) {
    NVR_REQUIRE_TOOL("ffprobe");
    nvr::e2e::StorageServerOptions options;
    options.audio = true;
    if (!StartRecorded(1, options)) return;
    // A minute and a few seconds recorded at 10 frames a second (a bound for failures only).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (Sent().size() < 650 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(Sent().size(), 650u) << server().diagnostics();
    OpenPanel();
    const int64_t from = RecordedFrom();
    QPointer<ExtractVideoDlg> window = Export(from, from + 60, "gate");
    ASSERT_NE(window, nullptr);
    const std::string movie = (dir.path() / "gate.mov").string();
    EXPECT_EQ(window->Writer().MoviePath(), movie);

    // The video part ends: the sound part is handed to the audio control over the frames' times.
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return !control.extracts.empty(); },
                                                platform::testing::kArrives * 2))
        << Shown(window) << "\n"
        << server().diagnostics();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(control.extracts[0].path, std::u16string(movie.begin(), movie.end()));
    EXPECT_GE(control.extracts[0].from_ms, from * 1000);
    EXPECT_LE(control.extracts[0].to_ms, (from + 61) * 1000);
    EXPECT_GE(control.extracts[0].to_ms - control.extracts[0].from_ms, 59000);
    // The last frame's position: the bar all but full.
    EXPECT_GE(window->Bar()->value(), ExtractVideoDlg::kBarSteps * 98 / 100);
    control.fire_session(21, 0);
    ASSERT_TRUE(
        platform::qt::pump_events_until([&] { return Ended(window); }, platform::testing::kArrives));
    // One box: the movie is saved; only the tracks holding samples are in it (the fake control
    // wrote no sound).
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].text.rfind(u"The video file has been saved:\n", 0), 0u);

    // The JPEG frames the camera sent in that minute, every one (a loaded machine slows the
    // simulated camera, not less than a frame a second), and one caption for each.
    const auto streams = StreamPackets(movie);
    const int frames = PacketsOf(streams, "mjpeg"), captions = PacketsOf(streams, "mov_text");
    EXPECT_GE(frames, 60) << ::testing::PrintToString(streams);
    EXPECT_EQ(RunOfTheRange(movie, Sent(), from, from + 60), "") << server().diagnostics();
    EXPECT_EQ(captions, frames) << ::testing::PrintToString(streams);
    EXPECT_EQ(streams.size(), 2u) << ::testing::PrintToString(streams);
}

TEST_F(ExportThroughPanel, AnHourShowsItsPositionInManyStepsAndCancelKeepsAMovie) {
    NVR_REQUIRE_TOOL("ffprobe");
    nvr::e2e::StorageServerOptions options;
    options.start_recording_engine = false;
    options.start_access_engine = false;
    if (!start_server(options)) return;
    // An hour of frames two a second, three hours ago, laid as the recording engine lays them.
    const int64_t t0 =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        3 * 3600;
    jpegtest::Options o;
    o.width = 160;
    o.height = 120;
    const std::vector<std::vector<uint8_t>> pictures = {
        jpegtest::compress(o, jpegtest::picture(160, 120, 3, 1)),
        jpegtest::compress(o, jpegtest::picture(160, 120, 3, 2))};
    std::filesystem::create_directories(server().video_folder());
    {
        aetest::RecordingWriter laid;
        ASSERT_TRUE(
            laid.create(server().video_folder().string() + "/", server().options().camera_id, t0, 20000));
        for (int k = 0; k <= 3600 * 2; ++k) ASSERT_TRUE(laid.add(uint64_t(k) * 500, pictures[size_t(k) % 2]));
        ASSERT_FALSE(laid.finish().empty());
    }
    ASSERT_EQ(server().start_access_engine(), "") << server().diagnostics();
    MakeTile();
    OpenPanel();
    QPointer<ExtractVideoDlg> window = Export(t0, t0 + 3600, "hour");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Writer().ExpectedCount(), 3600u * 30u);

    // The position text and the bar as the window shows them, until a third of the hour.
    std::vector<std::pair<std::string, int>> shown;
    ASSERT_TRUE(platform::qt::pump_events_until(
        [&] {
            if (!window) return true;
            const std::string text = window->Display()->text().toStdString();
            if (text.size() == 12 && (shown.empty() || shown.back().first != text))
                shown.emplace_back(text, window->Bar()->value());
            return window->Bar()->value() >= ExtractVideoDlg::kBarSteps / 3 || !window->isVisible();
        },
        platform::testing::kArrives * 2))
        << Shown(window) << "\n"
        << server().diagnostics();
    ASSERT_FALSE(Ended(window)) << "the export ended before a third of the hour";
    window->CancelButton()->click();
    EXPECT_TRUE(Ended(window));
    EXPECT_GE(shown.size(), 10u);
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GT(shown[i].first, shown[i - 1].first) << i;  // "hh:mm:ss.mmm" orders as text
        EXPECT_GE(shown[i].second, shown[i - 1].second) << i;
    }

    // The movie holds the frames so far: a third of the hour (the bar's step rounded) or more,
    // not all of it.
    const auto streams = StreamPackets((dir.path() / "hour.mov").string());
    const int frames = PacketsOf(streams, "mjpeg");
    EXPECT_GE(frames, 3600 * 2 / 3 - 10) << ::testing::PrintToString(streams);
    EXPECT_LT(frames, 3600 * 2) << ::testing::PrintToString(streams);
    EXPECT_EQ(PacketsOf(streams, "mov_text"), frames) << ::testing::PrintToString(streams);
    EXPECT_TRUE(ui.boxes().empty());
}

// The real audio control, made by the export window from the component registry as the viewer
// makes it, extracts the camera's recorded sound into the movie after its video part: a u-law
// track over the frames' range, the tone throughout, with the JPEG and caption tracks intact.
TEST_F(ExportThroughPanel, TheRealAudioControlFillsTheSoundTrackOverTheRange) {
    NVR_REQUIRE_TOOL("ffprobe");
    NVR_REQUIRE_TOOL("ffmpeg");
    // As on a machine without a sound card: an extraction opens no sound device.
    platform::testing::ScopedEnv audio("SOUNDPORT_AUDIO", nullptr);
    platform::testing::ScopedEnv registry("HALVI_REGISTRY", (dir.path() / "registry").c_str());
    ASSERT_NO_FATAL_FAILURE(RegisterTheAudioControl());

    nvr::e2e::StorageServerOptions options;
    options.profile.audio = true;
    options.audio = true;
    if (!StartRecorded(1, options)) return;
    // Thirty-five seconds recorded at 10 frames a second, with the sound's clip on the drive (a
    // bound for failures only).
    const auto recorded = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(server().video_folder(), ec))
            if (e.path().filename().string().rfind("NVR_STANDBY_AUDIO_", 0) == 0) return Sent().size() >= 350;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!recorded() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(recorded()) << server().diagnostics();
    // Ten seconds that ended fifteen seconds ago: what the engine still holds in memory on a
    // loaded machine is not on the drive yet, and the access engine serves the drive.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const int64_t from = now - 25, to = from + 10;
    ASSERT_GE(from, RecordedFrom());
    const MasterLogin login(u"127.0.0.1", platform::testing::wide(std::to_string(server().apache().port())));
    OpenPanel();
    panel->SetExportSoundControl(nullptr);  // each window makes the registered control
    QPointer<ExtractVideoDlg> window = Export(from, to, "sound");
    ASSERT_NE(window, nullptr);
    const std::string movie = (dir.path() / "sound.mov").string();

    // The video part, then the sound part; the window ends with the control's session.
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return Ended(window); }, platform::testing::kArrives * 2))
        << Shown(window) << "\n"
        << server().diagnostics();
    EXPECT_EQ(ended_title, QStringLiteral("Saving audio file..."));
    // Saved, with its sound: the message says where, and nothing of missing sound.
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].text, ClipExportFinishedText(movie, false));

    const auto streams = StreamPackets(movie);
    const int frames = PacketsOf(streams, "mjpeg");
    EXPECT_GE(frames, 10) << ::testing::PrintToString(streams);
    EXPECT_EQ(RunOfTheRange(movie, Sent(), from, to), "") << server().diagnostics();
    EXPECT_EQ(PacketsOf(streams, "mov_text"), frames) << ::testing::PrintToString(streams);
    EXPECT_GT(PacketsOf(streams, "pcm_mulaw"), 0) << ::testing::PrintToString(streams);
    // The sound spans the frames: from the first to the last frame's time (a 10 ms block either
    // way), which is the range asked but for the gaps before the first frame and after the last.
    const std::string times = run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
                                  movie + "' 2>&1");
    const std::string last_frame = times.substr(times.rfind('\n', times.size() - 2) + 1);
    const std::string sound = SoundBytes(movie);
    const double seconds = double(sound.size()) / 8000;
    EXPECT_NEAR(seconds, std::atof(last_frame.c_str()), 0.02) << last_frame;
    EXPECT_NEAR(seconds, double(to - from), 1.0);
    // The camera's tone throughout: the recording's sound, no silence filled in (a block may
    // straddle the place where a stretch of the recording begins).
    EXPECT_LE(BlocksOtherThanTheTone(sound), 1u) << sound.size() << " bytes";
}

// A long clip's sound is whole: five minutes laid with their sound (2.4 million one-byte samples,
// almost five times the 500000 entries the movie's sound table is reserved for) come out of the
// real audio control into the exported movie byte for byte, beside every frame.
TEST_F(ExportThroughPanel, FiveMinutesOfLaidSoundFillTheSoundTrackWhole) {
    NVR_REQUIRE_TOOL("ffprobe");
    NVR_REQUIRE_TOOL("ffmpeg");
    // As on a machine without a sound card: an extraction opens no sound device.
    platform::testing::ScopedEnv audio("SOUNDPORT_AUDIO", nullptr);
    platform::testing::ScopedEnv registry("HALVI_REGISTRY", (dir.path() / "registry").c_str());
    ASSERT_NO_FATAL_FAILURE(RegisterTheAudioControl());
    nvr::e2e::StorageServerOptions options;
    options.start_recording_engine = false;
    options.start_access_engine = false;
    if (!start_server(options)) return;
    // Five minutes of frames two a second, three hours ago, and a second more of sound, each
    // sample telling its place.
    const int64_t t0 =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        3 * 3600;
    constexpr int kSeconds = 300;
    std::vector<uint8_t> samples(size_t(kSeconds + 1) * 8000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7 + i / 80);
    jpegtest::Options o;
    o.width = 160;
    o.height = 120;
    const std::vector<uint8_t> picture = jpegtest::compress(o, jpegtest::picture(160, 120, 3, 1));
    std::filesystem::create_directories(server().video_folder());
    {
        aetest::RecordingWriter laid;
        ASSERT_TRUE(laid.create(server().video_folder().string() + "/", server().options().camera_id, t0, 20000));
        for (int k = 0; k <= kSeconds * 2; ++k) ASSERT_TRUE(laid.add(uint64_t(k) * 500, picture));
        const std::string index = laid.finish();
        ASSERT_FALSE(index.empty());
        ASSERT_TRUE(aetest::write_clip(index, t0, 0, samples));
    }
    ASSERT_EQ(server().start_access_engine(), "") << server().diagnostics();
    MakeTile();
    const MasterLogin login(u"127.0.0.1", platform::testing::wide(std::to_string(server().apache().port())));
    OpenPanel();
    panel->SetExportSoundControl(nullptr);
    QPointer<ExtractVideoDlg> window = Export(t0, t0 + kSeconds, "long");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return Ended(window); }, platform::testing::kArrives * 4))
        << Shown(window) << "\n"
        << server().diagnostics();
    EXPECT_EQ(ended_title, QStringLiteral("Saving audio file..."));
    const std::string movie = (dir.path() / "long.mov").string();
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].text, ClipExportFinishedText(movie, false));

    const auto streams = StreamPackets(movie);
    EXPECT_EQ(PacketsOf(streams, "mjpeg"), kSeconds * 2 + 1) << ::testing::PrintToString(streams);
    EXPECT_EQ(PacketsOf(streams, "mov_text"), kSeconds * 2 + 1) << ::testing::PrintToString(streams);
    // From the first frame to the last (the record at the last frame's time included), every
    // sample as laid.
    const std::string sound = SoundBytes(movie);
    EXPECT_GE(sound.size(), size_t(kSeconds) * 8000);
    EXPECT_LE(sound.size(), size_t(kSeconds) * 8000 + 80);
    const size_t same = size_t(std::mismatch(sound.begin(), sound.end(), samples.begin(),
                                             [](char a, uint8_t b) { return uint8_t(a) == b; })
                                   .first -
                               sound.begin());
    EXPECT_EQ(same, sound.size()) << "the sound differs from what was laid at byte " << same;
}
