// The clip export's window offscreen, its frames handed to the writer's frame callback as the
// stream client would: the path, then the position text and the bar over the range's length,
// position posts coalesced to one pending, Cancel keeping a movie ffprobe reads, the end of the
// stream, no data (670), an unwritable folder (241, no file), no storage server (nothing starts),
// the audio control's events reaching the export, and the captions' texts by the locale.
#include "nvr/viewer/events/export/qt/extract_video_dlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nvr/soundport/control/soundport_members.h"
#include "nvr/viewer/events/tests/panel_fixture.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/video/audio_window/testing/fake_sound_port.h"
#include "nvr/viewer/video/tile/testing/read_only_folder.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/text/utf.h"
#include "platform/testing/jpeg_make.h"
#include "platform/testing/scoped_time_zone.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/ui/recording_ui_services.h"

using namespace panel_testing;

namespace {

// Compresses the picture on the first call and hands out the same bytes afterwards. The static
// keeps them alive for the whole run, so Feed can pass a bare pointer, also from the data thread.
const jpegtest::Bytes& Frame() {
    static const jpegtest::Bytes frame = [] {
        jpegtest::Options o;
        o.width = 64;
        o.height = 48;
        return jpegtest::compress(o, jpegtest::picture(64, 48, 3, 7));
    }();
    return frame;
}

// An audio control that takes its properties and refuses every method: the sound part never
// starts, so the window ends with the video part.
class RefusingControl final : public platform::component::Object {
  public:
    // A property put succeeds and leaves result alone. Other kinds also return kOk but answer
    // false, so the refusal is in the value and not in the return code. result may be null.
    platform::component::Result invoke(int32_t, platform::component::InvokeKind kind,
                                       std::span<const platform::component::Variant>,
                                       platform::component::Variant* result) override {
        if (kind != platform::component::InvokeKind::kPut && result)
            *result = platform::component::Variant::of_bool(false);
        return platform::component::kOk;
    }
    platform::component::Result get_id_of_name(std::u16string_view, int32_t*) override {
        return platform::component::kUnknownName;
    }
    // The sink is dropped, so no event comes from this control; the cookie is a fixed 1 because
    // unadvise ignores it.
    platform::component::Result advise(platform::component::EventSink*, uint32_t* cookie) override {
        *cookie = 1;
        return platform::component::kOk;
    }
    platform::component::Result unadvise(uint32_t) override { return platform::component::kOk; }
};

// Splits milliseconds since the epoch into the stamp's two fields: 1500 becomes 1 s and 500 ms. ms
// must not be negative, since a negative remainder would wrap in the unsigned field.
VSP_TimeStamp At(int64_t ms) {
    VSP_TimeStamp t;
    t.seconds = ms / 1000;
    t.milliseconds = uint16_t(ms % 1000);
    return t;
}

// Drives one export window at a time: Open starts it, Feed and End play the stream client by
// calling the writer directly, and Ended and Shown look at the outcome. window is declared after
// the control, the services and the world it uses, so it is destroyed before them.
struct ExportWindowTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(world.started);
        platform::ui::set_ui_services(&ui);
    }
    void TearDown() override {
        // The window goes first, while the UI services it may still call are installed.
        window.reset();
        platform::ui::set_ui_services(nullptr);
    }
    // A window over the world's camera exporting a minute from kNow - 600 into `path`.
    void Open(const std::string& path, platform::component::Object* control = nullptr) {
        if (!control) control = &refusing;
        window = std::make_unique<ExtractVideoDlg>(nullptr, control);
        window->show();
        started = window->StartExtraction(path, world.camera.get(), u"Gate", kNow - 600, kNow - 540);
    }
    // One frame `ms` after the range's start, on the calling thread.
    void Feed(int64_t ms) {
        (void)window->Writer().OnFrame(At((kNow - 600) * 1000 + ms), 0, Frame().data(),
                                       uint32_t(Frame().size()));
    }
    // With a null data pointer the last argument, the byte count in Feed, carries the notice
    // instead.
    void End(uint32_t notice = VSP_FRAME_END_OF_STREAM) {
        (void)window->Writer().OnFrame(At(kNow * 1000), 0, nullptr, notice);
    }
    // The window closes while events are handled, so this pumps them until it is hidden and gives
    // up after kArrives.
    bool Ended() {
        return platform::qt::pump_events_until([&] { return !window->isVisible(); },
                                               platform::testing::kArrives);
    }
    std::string Shown() const { return window->Display()->text().toStdString(); }

    platform::testing::ScopedTimeZone zone{"Europe/Berlin"};
    platform::testing::TempDir dir{"export-window"};
    PanelWorld world;
    platform::ui::RecordingUiServices ui;
    RefusingControl refusing;
    std::unique_ptr<ExtractVideoDlg> window;
    bool started = false;
};

}  // namespace

TEST_F(ExportWindowTest, ShowsThePathThenThePositionAndTheBarOverTheRange) {
    const std::string path = (dir.path() / "gate.mov").string();
    Open(path);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Saving video file..."));
    EXPECT_EQ(Shown(), path);
    EXPECT_EQ(window->Bar()->value(), 0);
    // The bar has 1000 steps over the range's 60 s: 1500 ms is 1500 / 60000 * 1000 = 25. 59999 ms
    // gives 999.98 and is expected as 1000, so the value is rounded, not cut off.
    const struct {
        int64_t ms;
        const char* text;
        int bar;  // of 1000
    } frames[] = {
        {0, "00:00:00.000", 0},
        {1500, "00:00:01.500", 25},
        {30000, "00:00:30.000", 500},
        {59999, "00:00:59.999", 1000},
    };
    for (const auto& f : frames) {
        Feed(f.ms);
        ASSERT_TRUE(
            platform::qt::pump_events_until([&] { return Shown() == f.text; }, platform::testing::kArrives))
            << Shown();
        EXPECT_EQ(window->Bar()->value(), f.bar) << f.text;
    }
}

TEST_F(ExportWindowTest, PositionPostsAreCoalescedToOnePending) {
    Open((dir.path() / "many.mov").string());
    // valueChanged fires when the value differs from the last one, so a bar stepped through the
    // positions one by one would count far more than 1.
    int changes = 0;
    QObject::connect(window->Bar(), &QProgressBar::valueChanged, [&](int) { ++changes; });
    // Fifty frames from the data thread before the window handles anything.
    std::thread data([&] {
        for (int k = 0; k < 50; ++k) Feed(k * 1000);
    });
    // Joining before pumping keeps this thread from handling a post between frames; fifty
    // positions are in before the first one is shown.
    data.join();
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return Shown() == "00:00:49.000"; },
                                                platform::testing::kArrives))
        << Shown();
    // Keeps pumping for a while after the text is right, so that a surplus post would still be
    // handled and counted.
    platform::qt::pump_events(50);
    EXPECT_EQ(changes, 1);
    // The last frame is at 49 s: 49000 / 60000 * 1000 = 816.67, rounded to 817.
    EXPECT_EQ(window->Bar()->value(), 817);
}

TEST_F(ExportWindowTest, CancelMidwayKeepsAMovieWithTheFramesSoFar) {
    NVR_REQUIRE_TOOL("ffprobe");
    const std::string path = (dir.path() / "cut.mov").string();
    Open(path);
    for (int k = 0; k < 3; ++k) Feed(k * 100);
    window->CancelButton()->click();
    // Nothing is pumped between the click and this check, so Cancel has to hide the window within
    // the click itself.
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->Writer().Cancelled());
    // Frames after Cancel are not written.
    Feed(400);
    const std::string packets = platform::testing::run(
        "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=codec_name,nb_read_packets "
        "-of csv=p=0 '" +
        path + "'");
    // The codec and the packet count: the three frames fed before Cancel. The one at 400 ms would
    // make it 4.
    EXPECT_EQ(packets, "mjpeg,3\n");
    EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(ExportWindowTest, TheStreamsEndAndFailuresEndTheWindow) {
    const struct {
        const char* name;
        int frames;
        bool read_only;
        uint32_t notice;
        const char16_t* box;  // the error box shown, or none
        bool file;
    } cases[] = {
        {"end of the stream", 2, false, VSP_FRAME_END_OF_STREAM, nullptr, true},
        {"connection lost keeps what was written", 2, false, VSP_FRAME_CONNECTION_LOST, nullptr, true},
        {"no data", 0, false, VSP_FRAME_END_OF_STREAM,
         u"Could not save video because there was no data to record.", false},
        {"unwritable folder", 1, true, VSP_FRAME_END_OF_STREAM,
         u"Failed to create the MOV file. Please check the write permission of the file.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.take_posts();
        // ui outlives the cases, so boxes are counted from here and not from zero.
        const size_t boxes = ui.boxes().size();
        const std::filesystem::path folder = dir.path() / c.name;
        std::filesystem::create_directories(folder);
        const std::filesystem::path path = folder / "clip.mov";
        {
            // Made inside the block, so the lock ends with it, before the file is looked for
            // below. The folder itself has to exist before it is locked.
            std::optional<ReadOnlyFolder> locked;
            if (c.read_only) locked.emplace(folder);
            Open(path.string());
            for (int k = 0; k < c.frames; ++k) Feed(k * 100);
            // In the unwritable folder no end is sent: the first frame's failure to create the
            // file has to close the window by itself.
            if (!c.read_only) End(c.notice);
            ASSERT_TRUE(Ended());
        }
        const std::vector<platform::ui::RecordingUiServices::Box> shown = ui.boxes();
        ASSERT_EQ(shown.size(), boxes + 1);
        if (c.box) {
            EXPECT_EQ(shown.back().text, c.box);
            EXPECT_EQ(shown.back().style & 0xF0, platform::ui::MB_ICONERROR);
        } else {
            // A movie written: the operator is told where it is.
            EXPECT_EQ(shown.back().text.rfind(u"The video file has been saved:\n" +
                                                  platform::text::utf8_to_utf16(path.string()),
                                              0),
                      0u);
            EXPECT_EQ(shown.back().style & 0xF0, platform::ui::MB_ICONINFORMATION);
        }
        EXPECT_EQ(std::filesystem::exists(path), c.file);
        window.reset();
    }
}

TEST_F(ExportWindowTest, WithoutAStorageServerNothingStarts) {
    // Either half of the storage server's address missing is enough to refuse: the host in the
    // first case, the port in the second.
    const struct {
        const char* name;
        const char16_t* host;
        const char16_t* port;
    } cases[] = {
        {"no storage server", u"", u"1"},
        {"no port", u"localhost", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelWorld other(c.host);
        ASSERT_TRUE(other.started);
        if (other.storage) other.storage->SetPort(c.port);
        window = std::make_unique<ExtractVideoDlg>(nullptr, &refusing);
        window->show();
        const std::string path = (dir.path() / "never.mov").string();
        // A refused start returns false without showing the path and leaves the window open, so
        // the operator closes it with Cancel.
        EXPECT_FALSE(window->StartExtraction(path, other.camera.get(), u"Gate", kNow - 600, kNow - 540));
        EXPECT_EQ(Shown(), "");
        platform::qt::pump_events(20);
        EXPECT_TRUE(window->isVisible());
        window->CancelButton()->click();
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(std::filesystem::exists(path));
        // The camera belongs to other, which ends with this pass, so the window must go first.
        window.reset();
    }
}

TEST_F(ExportWindowTest, TheAudioControlsEventsReachTheExport) {
    audio_window::testing::FakeControl control;
    const std::string path = (dir.path() / "sound.mov").string();
    Open(path, &control);
    ASSERT_NE(control.sink, nullptr);
    EXPECT_EQ(control.number(soundport::kDispPriority), 100);
    Feed(0);
    Feed(500);
    End();
    // The video part is over: the sound part runs over the frames' times and the window stays.
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return !control.extracts.empty(); },
                                                platform::testing::kArrives));
    ASSERT_EQ(control.extracts.size(), 1u);
    EXPECT_EQ(control.extracts[0].path, std::u16string(path.begin(), path.end()));
    // The sound range follows the frames written, 0 and 500 ms after the start, not the 60 s that
    // were asked for.
    EXPECT_EQ(control.extracts[0].from_ms, (kNow - 600) * 1000);
    EXPECT_EQ(control.extracts[0].to_ms, (kNow - 600) * 1000 + 500);
    EXPECT_TRUE(window->isVisible());
    // The control's progress: the caption and the position; its end of reception ends the window.
    control.fire_extract_time(250);
    // 250 counts from the start of the sound range in milliseconds, which gives 00:00:00.250.
    ASSERT_TRUE(platform::qt::pump_events_until([&] { return Shown() == "00:00:00.250"; },
                                                platform::testing::kArrives))
        << Shown();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Saving audio file..."));
    control.fire_session(21, 0);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(control.count("StopReceivingSound"), 1u);
    window.reset();  // before its audio control goes
}

// Each export tells its audio control a stream id of its own, a fresh client id of the stream
// manager.
TEST_F(ExportWindowTest, EachExportTellsItsControlAFreshStreamId) {
    audio_window::testing::FakeControl first, second;
    std::vector<std::unique_ptr<ExtractVideoDlg>> windows;  // they go before their controls
    VSP_Mgr* streams = VSP_Mgr::vm_GetInstance();
    // Drawing an id before and after the exports brackets theirs, in the order before, first,
    // second, after. Gaps are allowed, so an export may draw more than one.
    const int32_t before = streams->NextClientId();
    for (audio_window::testing::FakeControl* control : {&first, &second}) {
        windows.push_back(std::make_unique<ExtractVideoDlg>(nullptr, control));
        windows.back()->show();
        (void)windows.back()->StartExtraction((dir.path() / ("clip" + std::to_string(windows.size()))).string(),
                                              world.camera.get(), u"Gate", kNow - 600, kNow - 540);
    }
    const int32_t after = streams->NextClientId();
    // The id is put as text; stoi throws if it is missing or not a number, which fails the test.
    const auto id = [](audio_window::testing::FakeControl& c) {
        const std::u16string text = c.text(soundport::kDispStreamId);
        return std::stoi(std::string(text.begin(), text.end()));
    };
    EXPECT_GT(id(first), before);
    EXPECT_GT(id(second), id(first));
    EXPECT_LT(id(second), after);
}

TEST_F(ExportWindowTest, ACutNamesItsLocalTimeThroughTheMessagesInserts) {
    // A configuration frame of MPEG-4 after JPEG frames cuts the movie there (notice 529).
    const uint8_t configuration[] = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB6, 0x10, 0x20, 0x30};
    const struct {
        const char16_t* text;  // the string table's text, or none (the built-in one)
        const char16_t* shown;
    } cases[] = {
        {nullptr, u"JPEG and MPEG-4 video were mixed at 23:03:22. The video file ends there."},
        {u"Cut at %1!02d!:%2!02d!:%3!02d!.", u"Cut at 23:03:22."},
    };
    for (const auto& c : cases) {
        // The built-in text has to be tested first: a string set on ui stays there for the
        // following passes.
        if (c.text) ui.set_string(kClipExportStringCutMixed, c.text);
        const size_t boxes = ui.boxes().size();
        Open((dir.path() / "mixed.mov").string());
        // The range starts at 23:03:20 local time, so the frame 2000 ms later gives the 23:03:22
        // in the text.
        Feed(0);
        // 2023-11-14 23:03:22 in Berlin.
        (void)window->Writer().OnFrame(At((kNow - 600) * 1000 + 2000), 0, configuration,
                                       sizeof configuration);
        End();
        ASSERT_TRUE(Ended());
        // The cut's notice, then the movie's end.
        const auto shown = ui.boxes();
        ASSERT_EQ(shown.size(), boxes + 2);
        EXPECT_EQ(shown[boxes].text, c.shown);
        EXPECT_EQ(shown[boxes].style & 0xF0, platform::ui::MB_ICONINFORMATION);
        window.reset();
    }
}

TEST(LocaleCaptionFormatter, LongDateTwentyFourHourTimeAndSeparatorOfTheLocale) {
    // The weekday field stays 0, which is Sunday in std::tm, yet Tuesday is expected: the
    // formatter has to work the weekday out from the date.
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 108 and 5 are June 2008.
    t.tm_year = 108;
    t.tm_mon = 5;
    t.tm_mday = 10;
    t.tm_hour = 23;
    t.tm_min = 5;
    t.tm_sec = 9;
    const struct {
        QLocale locale;
        const char* date;
        const char* separator;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Tuesday, June 10, 2008", "."},
        {QLocale(QLocale::German, QLocale::Germany), "Dienstag, 10. Juni 2008", ","},
    };
    for (const auto& c : cases) {
        const LocaleCaptionFormatter formatter(c.locale);
        EXPECT_EQ(formatter.LongDate(t), c.date);
        EXPECT_EQ(formatter.Time24(t), "23:05:09");
        EXPECT_EQ(formatter.DecimalSeparator(), c.separator);
    }
}
