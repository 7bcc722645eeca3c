// The clip export's writer fed frame by frame as the stream client's data
// thread feeds it: the movie read back by ffprobe and ffmpeg, its captions in
// local time, the cut rules of mixed and changing video, the stream notices,
// the coalesced position posts, failures, and the audio control's part (the
// fake control, reached by dispatch id through the typed wrapper).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "deploy/testing/recorded_media.h"
#include "nvr/lib/recording/container/hnv_container.h"
#include "nvr/lib/recording/container/hnv_error.h"
#include "nvr/viewer/events/export/clip_export_writer.h"
#include "nvr/viewer/events/tests/clip_export_fixture.h"
#include "nvr/viewer/video/audio_window/csound_portctrl1.h"
#include "nvr/viewer/video/audio_window/testing/fake_sound_port.h"
#include "platform/testing/jpeg_make.h"
#include "platform/testing/scoped_time_zone.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace {

using audio_window::testing::FakeControl;
using clip_testing::ClipTestFormatter;
using clip_testing::ClipTestHost;
using platform::testing::run;
using Bytes = std::vector<uint8_t>;

// Tuesday 15 December 2026 09:00:00 UTC.
constexpr int64_t kClipT0 = 1797325200;

// Sets up one export around a fake sound control, without a storage server: the constructor calls
// Prepare, not Start, and the test plays the data thread through Feed and Notice. Posts stay
// queued until host.Run(), so dialog effects show only after it. The writer is declared after the
// host, formatter, control and wrapper it was given and so is destroyed before them; the temporary
// folder goes last.
struct ClipRig {
    platform::testing::TempDir dir{"clip-export"};
    ClipTestFormatter formatter;
    ClipTestHost host;
    FakeControl control;
    CSoundPortctrl1 wrapper;
    std::unique_ptr<ClipExportWriter> writer;
    std::string path;

    // The range's length in seconds is what the progress bar is measured against: with 10 seconds,
    // a frame at 4900 ms gives a fraction of 0.49.
    explicit ClipRig(const std::u16string& label = u"Gate", int64_t seconds = 60, bool offers_sound = false) {
        wrapper.Attach(&control);
        writer = std::make_unique<ClipExportWriter>(host, formatter, &wrapper);
        // The handler looks up writer when an event fires, not when it is installed, so a test may
        // replace the writer and still get the control's events. It captures this, so a rig must
        // stay where it was built.
        wrapper.SetEventHandler(
            [this](int32_t id, std::span<const platform::component::Variant> a) { writer->OnControlEvent(id, a); });
        // Run() hands posts to the writer through this raw pointer, so it has to be set before the
        // first Run and set again whenever the writer is replaced.
        host.writer = writer.get();
        path = dir.file("clip.mov");
        ClipExportSource source;
        source.default_name = u"cam-default";
        source.caption_label = label;
        source.offers_sound = offers_sound;
        writer->Prepare(path, source, kClipT0, kClipT0 + seconds);
    }
    // A frame `ms` after the range's start.
    void Feed(int64_t ms, const Bytes& frame) {
        // Splits the offset into whole seconds and milliseconds: 1333 becomes one second after
        // kClipT0 and 333 ms. Offsets must not be negative, because the remainder is cast to an
        // unsigned type.
        writer->OnFrame({kClipT0 + ms / 1000, uint16_t(ms % 1000)}, 0, frame.data(), uint32_t(frame.size()));
    }
    // A stream notice arrives through the same call as a frame: the data pointer is null and the
    // length argument carries the notice code.
    void Notice(uint32_t code) { writer->OnFrame({}, 0, nullptr, code); }
};

// Tests that compare frames by content pass a different seed for each one; tests that only count
// frames reuse one picture.
Bytes ClipJpeg(uint32_t seed) {
    jpegtest::Options o;
    return jpegtest::compress(o, jpegtest::picture(o.width, o.height, 3, seed));
}

// An MPEG-4 elementary stream made by ffmpeg, cut into its configuration and pictures.
struct ClipMpeg4 {
    // Whatever precedes the first picture's start code, which may include a group header as well
    // as the configuration proper.
    Bytes config;
    std::vector<Bytes> pictures;
    // The stream's opening frame as a camera would send it, configuration and first picture in one
    // buffer. Needs at least one picture, so callers check the picture count first.
    Bytes First() const {
        Bytes f = config;
        f.insert(f.end(), pictures[0].begin(), pictures[0].end());
        return f;
    }
    // Repeats the configuration in front of picture k, as a stream does when it sends its set-up
    // again midway. k must be below pictures.size().
    Bytes WithConfig(size_t k) const {
        Bytes f = config;
        f.insert(f.end(), pictures[k].begin(), pictures[k].end());
        return f;
    }
};

// Has ffmpeg write a raw stream and cuts it at the picture start codes. If ffmpeg fails or no
// picture is found, the result has no pictures, so the caller must assert their number. The file
// is named after the width alone, so a second stream of the same width in the same folder
// overwrites the first.
ClipMpeg4 MakeClipMpeg4(const platform::testing::TempDir& dir, int width, int height, int frames) {
    const std::string out = dir.file("s" + std::to_string(width) + ".m4v");
    int st = -1;
    // Without B-frames the pictures lie in the file in display order, so they can be fed with
    // rising times. A key picture interval of 100 is longer than these clips, so later pictures
    // lean on earlier ones and a wrongly kept or lost one can show up when decoding. Taking input
    // from /dev/null stops ffmpeg from reading the test's own input.
    run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
            ":rate=10 -frames:v " + std::to_string(frames) + " -c:v mpeg4 -bf 0 -g 100 -q:v 5 -f m4v '" + out +
            "' </dev/null",
        &st);
    ClipMpeg4 m;
    if (st != 0) return m;
    const std::string s = recmedia::file_bytes(out);
    std::vector<size_t> starts;
    // Looks for the four bytes 00 00 01 B6 that open a picture. The bound is written as i + 3 <
    // size so that a very short file cannot underflow, and the cast is needed because a plain char
    // may be signed and would then not compare equal to 0xB6.
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && uint8_t(s[i + 3]) == 0xB6) starts.push_back(i);
    if (starts.empty()) return m;
    m.config.assign(s.begin(), s.begin() + long(starts[0]));
    // A picture runs from its own start code up to the next one; the last runs to the end of the
    // file.
    for (size_t k = 0; k < starts.size(); ++k)
        m.pictures.emplace_back(s.begin() + long(starts[k]),
                                s.begin() + long(k + 1 < starts.size() ? starts[k + 1] : s.size()));
    return m;
}

// "codec_name,codec_type,tag,packets" of every stream ffprobe finds, one a line.
std::string ClipStreams(const std::string& mov) {
    // Counting packets makes ffprobe read the whole movie, not just its header. The fields come in
    // ffprobe's own order, not the order asked for, and its error output is merged in so that a
    // broken movie shows up in the failure message.
    return run("ffprobe -v error -count_packets -show_entries stream=codec_type,codec_name,codec_tag_string,"
               "nb_read_packets -of csv=p=0 '" + mov + "' 2>&1");
}

// Splits at line feeds and drops them. Empty lines in the middle are kept, a last line without a
// line feed is kept too, and a closing line feed adds no empty entry: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> ClipLines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    if (from < text.size()) out.push_back(text.substr(from));
    return out;
}

TEST(ClipExportRules, MoviePathAndCounts) {
    struct PathCase {
        const char* asked;
        const char* movie;
    };
    // The suffix test is case-sensitive and looks at the end alone: "clip.MOV" still gets ".mov"
    // added, while "clip.mov.mov" is left as it is.
    for (const PathCase c : {PathCase{"/v/clip", "/v/clip.mov"},
                             {"/v/clip.mov", "/v/clip.mov"},
                             {"/v/clip.MOV", "/v/clip.MOV.mov"},
                             {"/v/clip.mov.mov", "/v/clip.mov.mov"},
                             {"/v/clip.mo", "/v/clip.mo.mov"},
                             {".mov", ".mov"}})
        EXPECT_EQ(ClipExportWriter::MoviePathFor(c.asked), c.movie) << c.asked;

    struct CountCase {
        int64_t seconds;
        uint32_t expected, sound;
    };
    // Thirty frames are expected per second and 8000 sound samples, both capped at 500000. 16666
    // seconds give 499980 frames, just under the cap; 16667 would give 500010 and are cut to
    // 500000. The sound figure is derived from the frame count: 1800 frames are 60 seconds, hence
    // 480000.
    for (const CountCase c : {CountCase{5 * 3600, 500000, 500000},
                              {60, 1800, 480000},
                              {2, 60, 16000},
                              {16666, 499980, 500000},
                              {16667, 500000, 500000},
                              {0, 0, 0}})
        EXPECT_EQ(std::make_pair(ClipExportWriter::ExpectedCountFor(1000, 1000 + c.seconds),
                                 ClipExportWriter::SoundCapacityFor(ClipExportWriter::ExpectedCountFor(
                                     1000, 1000 + c.seconds))),
                  std::make_pair(c.expected, c.sound))
            << c.seconds;
}

TEST(ClipExportRules, PositionTimeRangeAndLoopbackTexts) {
    struct PositionCase {
        uint64_t ms;
        const char* text;
    };
    // The hours wrap after a day: one day plus 3723004 ms reads 01:02:03.004, the same as without
    // the day.
    for (const PositionCase c : {PositionCase{0, "00:00:00.000"},
                                 {61001, "00:01:01.001"},
                                 {3599999, "00:59:59.999"},
                                 {86400000 + 3723004, "01:02:03.004"}})
        EXPECT_EQ(ClipExportWriter::PositionText(c.ms), c.text) << c.ms;
    // 2026-12-15 09:00:00 UTC to 2026-12-15 09:01:00 UTC, whatever the local zone.
    platform::testing::ScopedTimeZone zone("Europe/Berlin");
    // In Berlin the local clock reads 10:00:00 at kClipT0, so a text built from local time would
    // show 100000 here instead of 090000.
    const std::string range = ClipExportWriter::TimeRangeText(kClipT0, kClipT0 + 60);
    EXPECT_EQ(range, "20261215_090000_20261215_090100");
    EXPECT_EQ(range.size(), 31u);
    // The host is compared by exact spelling: capitals do not match, and neither does another
    // address of the 127 network.
    for (const auto& [host, loopback] : std::vector<std::pair<std::u16string, bool>>{{u"localhost", true},
                                                                                    {u"127.0.0.1", true},
                                                                                    {u"localhost.localdomain", true},
                                                                                    {u"LOCALHOST", false},
                                                                                    {u"127.0.0.2", false},
                                                                                    {u"depot.lan", false}})
        EXPECT_EQ(ClipExportWriter::IsLoopbackHost(host), loopback) << std::string(host.begin(), host.end());
}

// A JPEG clip: every frame in order in an mjpeg track, one caption a frame in local time, then
// the sound part over the frames' span, its caption on the first sound time, and the end on the
// control's session notice.
TEST(ClipExportWriter, JpegClipHoldsEveryFrameWithItsCaptionThenTheSound) {
    NVR_REQUIRE_TOOL("ffprobe", "ffmpeg", "date");
    platform::testing::ScopedTimeZone zone("Europe/Berlin");
    ClipRig rig;
    std::vector<Bytes> frames;
    std::vector<int64_t> times;
    for (int i = 0; i < 30; ++i) {
        frames.push_back(ClipJpeg(uint32_t(i + 1)));
        // Frames are 333 ms apart with one extra second before frame 17: frame 16 is at 5828 ms,
        // frame 17 at 7161, and the last at 11157. The uneven step gives the captions varied
        // milliseconds to check.
        times.push_back(500 + i * 333 + (i == 17 ? 1000 : 0) + (i > 17 ? 1000 : 0));
        rig.Feed(times.back(), frames.back());
    }
    // The notice merely queues a post. The sound extraction is requested when Run hands that post
    // to the writer, which is why the control is checked after Run.
    rig.Notice(VSP_FRAME_END_OF_STREAM);
    rig.host.Run();
    ASSERT_EQ(rig.control.extracts.size(), 1u);
    EXPECT_EQ(std::string(rig.control.extracts[0].path.begin(), rig.control.extracts[0].path.end()), rig.path);
    // The sound is asked for from the first frame's time to the last one's, here 500 ms to 11157
    // ms after the start, not for the whole 60 seconds requested.
    EXPECT_EQ(rig.control.extracts[0].from_ms, kClipT0 * 1000 + times.front());
    EXPECT_EQ(rig.control.extracts[0].to_ms, kClipT0 * 1000 + times.back());
    EXPECT_EQ(rig.host.ended, 0) << "the dialog waits for the sound part";

    const std::string streams = ClipStreams(rig.path);
    EXPECT_NE(streams.find("mjpeg,video,jpeg,30\n"), std::string::npos) << streams;
    EXPECT_NE(streams.find("mov_text,subtitle,text,30\n"), std::string::npos) << streams;

    int st = -1;
    // Stream copy hashes the stored samples without decoding them, so a re-encoded or altered
    // frame would be noticed. The grep removes the header lines, leaving one line per sample.
    const std::string hashes = run("ffmpeg -v error -i '" + rig.path +
                                       "' -map 0:v:0 -c copy -f framehash -hash sha256 - 2>&1 | grep -v '^#'",
                                   &st);
    const auto lines = ClipLines(hashes);
    ASSERT_EQ(lines.size(), frames.size()) << hashes;
    for (size_t i = 0; i < frames.size(); ++i) {
        // A movie's JPEG sample is the frame padded with 0xFF to a multiple of 16 bytes.
        std::string stored(frames[i].begin(), frames[i].end());
        // The outer remainder keeps a frame that already fits from gaining 16 more bytes: a size
        // of 1000 needs 8 bytes, a size of 1024 none.
        stored.append((16 - stored.size() % 16) % 16, char(0xFF));
        const std::string want = recmedia::sha256(stored);
        // The hash is the last field of a framehash line, so it is taken from behind the last
        // space.
        EXPECT_EQ(lines[i].substr(lines[i].rfind(' ') + 1), want) << "frame " << i;
    }

    // The captions, against the time zone database read by date(1).
    const std::string srt = run("ffmpeg -v error -i '" + rig.path + "' -map 0:s -f srt - 2>&1");
    std::vector<std::string> got;
    for (const auto& l : ClipLines(srt)) {
        // The caption's text, inside the markup ffmpeg wraps it in.
        const size_t at = l.find("Gate: ");
        // If the closing tag is absent, find returns npos and the length becomes huge; substr then
        // simply stops at the end of the line.
        if (at != std::string::npos) got.push_back(l.substr(at, l.find("</font>") - at));
    }
    ASSERT_EQ(got.size(), frames.size()) << srt;
    for (size_t i = 0; i < times.size(); ++i) {
        const int64_t ms = kClipT0 * 1000 + times[i];
        // date(1) is given whole seconds, so the milliseconds are put on afterwards in place of
        // the line feed that ends its output.
        std::string want = run("LC_ALL=C TZ=Europe/Berlin date -d @" + std::to_string(ms / 1000) +
                               " '+Gate: %A, %d %B %Y %H:%M:%S'");
        char tail[8];
        std::snprintf(tail, sizeof tail, ".%03d", int(ms % 1000));
        want = want.substr(0, want.find('\n')) + tail;
        EXPECT_EQ(got[i], want) << i;
    }
    // A fixed text as well, so that the check does not rest on date(1) alone: 09:00:00.500 UTC is
    // 10:00:00.500 in Berlin in December.
    EXPECT_EQ(got[0], "Gate: Tuesday, 15 December 2026 10:00:00.500");

    // The sound part: its caption once, positions from the control, the end on notice 21.
    rig.control.fire_extract_time(1000);
    // Two positions are reported before the posts are handled, yet the caption for the sound part
    // must be set once and the text must end on the later position.
    rig.control.fire_extract_time(2000);
    rig.host.Run();
    EXPECT_EQ(rig.host.captions, std::vector<int32_t>{kClipExportStringSavingAudio});
    EXPECT_EQ(rig.host.texts.back(), "00:00:02.000");
    // Another session notice must neither stop the sound nor close the dialog; the stop notice
    // fired next does both, once.
    rig.control.fire_session(20, 0);
    rig.host.Run();
    EXPECT_EQ(rig.control.count("StopReceivingSound"), 0u);
    EXPECT_EQ(rig.host.ended, 0);
    rig.control.fire_session(kClipExportSessionStopReceiving, 0);
    rig.host.Run();
    EXPECT_EQ(rig.control.count("StopReceivingSound"), 1u);
    EXPECT_EQ(rig.host.ended, 1);
    // Only the tracks that hold samples stay (the control wrote no sound here), and the operator
    // is told where the file is.
    EXPECT_EQ(ClipStreams(rig.path), "mjpeg,video,jpeg,30\nmov_text,subtitle,text,30\n");
    // The flag for missing sound is false although the control wrote none, because this rig's
    // source does not offer sound.
    EXPECT_EQ(rig.host.finished, (std::vector<std::pair<std::string, bool>>{{rig.path, false}}));
}

// A camera that records sound: the sound track the control filled stays and ffmpeg reads the
// sound back; a sound part that wrote nothing, or that never started (no audio control), leaves
// no sound track and the operator is told the movie holds no sound.
TEST(ClipExportWriter, TheSoundTrackStaysOnlyWithSoundAndItsAbsenceIsTold) {
    NVR_REQUIRE_TOOL("ffprobe");
    struct Case {
        const char* name;
        bool control;  // an audio control to fill the sound track
        bool sound;    // it wrote sound
    };
    // In all three cases the source offers sound; what varies is whether there is a control and
    // whether it wrote something.
    for (const Case& c : {Case{"filled", true, true}, Case{"nothing came", true, false}, Case{"no control", false, false}}) {
        SCOPED_TRACE(c.name);
        ClipRig rig(u"Gate", 60, true);
        if (!c.control) {
            // The new writer has no sound control. Assigning it destroys the one the rig prepared,
            // so the host's pointer has to be moved over before Run, and Prepare called again for
            // the same path.
            rig.writer = std::make_unique<ClipExportWriter>(rig.host, rig.formatter, nullptr);
            rig.host.writer = rig.writer.get();
            ClipExportSource source;
            source.caption_label = u"Gate";
            source.offers_sound = true;
            rig.writer->Prepare(rig.path, source, kClipT0, kClipT0 + 60);
        }
        for (int i = 0; i < 5; ++i) rig.Feed(i * 200, ClipJpeg(uint32_t(i + 1)));
        rig.Notice(VSP_FRAME_END_OF_STREAM);
        rig.host.Run();
        if (c.control) {
            ASSERT_EQ(rig.control.extracts.size(), 1u);
            if (c.sound) {
                // What the audio control does with the movie: mu-law sound into its sound track.
                uint32_t err = 0;
                // The movie must already be usable on disk here, since it is opened a second time,
                // for reading and writing, as the control would do while the dialog waits.
                hnvidx* idx = hnvidx_open(rig.path.c_str(), HNV_ACCESS_BOTH, &err);
                ASSERT_NE(idx, nullptr) << hnv_strerror_utf8(err);
                // Walks the linked list of tracks to the sound track, which must exist even though
                // it is still empty.
                hnvtrack* t = idx->first;
                while (t && t->media_type != HNV_SOUN) t = t->next;
                ASSERT_NE(t, nullptr);
                const std::vector<uint8_t> tone(8000, 0x7F);
                EXPECT_NE(hnv_add_sample_sound(idx, t, 0, tone.data(), uint32_t(tone.size()), 0, &err), nullptr);
                // The sound has to be written and the file closed before the stop notice is fired,
                // because on that notice the writer finishes the movie and drops tracks without
                // samples.
                ASSERT_EQ(hnvidx_close(idx, 1000, &err), 0) << hnv_strerror_utf8(err);
            }
            rig.control.fire_session(kClipExportSessionStopReceiving, 0);
            rig.host.Run();
        }
        // Without a control there is no session notice to wait for, so the dialog must have closed
        // when the end of the video was handled.
        EXPECT_EQ(rig.host.ended, 1);
        const std::string streams = ClipStreams(rig.path);
        // The unused MPEG-4 track must be gone as well, since this clip holds JPEG frames alone.
        EXPECT_EQ(streams.find("mpeg4"), std::string::npos) << streams;
        EXPECT_EQ(streams.find("pcm_mulaw") != std::string::npos, c.sound) << streams;
        EXPECT_EQ(rig.host.finished, (std::vector<std::pair<std::string, bool>>{{rig.path, !c.sound}}));
    }
}

// Stream notices: only the end (0) and a lost connection (2) end the video part; a position
// marker (1) and a set-up notice (3) leave the export running.
TEST(ClipExportWriter, OnlyTheEndOrALostConnectionEndsTheVideoPart) {
    NVR_REQUIRE_TOOL("ffprobe");
    struct Case {
        std::vector<uint32_t> notices;  // after the third frame; then three more frames
        size_t packets;
        size_t finishes;
    };
    // The last case sends both a lost connection and an end of stream: the first ends the video
    // part, and the second must not post another finish.
    for (const Case& c : {Case{{VSP_FRAME_MARKER, VSP_FRAME_CONNECTION_SET_UP, VSP_FRAME_MARKER}, 6, 0},
                          Case{{VSP_FRAME_CONNECTION_LOST}, 3, 1},
                          Case{{VSP_FRAME_END_OF_STREAM}, 3, 1},
                          Case{{VSP_FRAME_MARKER, VSP_FRAME_CONNECTION_LOST, VSP_FRAME_END_OF_STREAM}, 3, 1}}) {
        ClipRig rig;
        for (int i = 0; i < 6; ++i) {
            if (i == 3)
                for (uint32_t n : c.notices) rig.Notice(n);
            // Frames keep coming after the notices, so a finished video part has to ignore the
            // last three: 3 packets instead of 6.
            rig.Feed(i * 100, ClipJpeg(uint32_t(i + 7)));
        }
        rig.host.Run();
        EXPECT_EQ(rig.host.Count(kClipExportFinish), c.finishes) << c.notices[0];
        EXPECT_EQ(rig.host.Count(kClipExportNoData), 0u);
        // Cancel closes the movie so that ffprobe can read it; in the first case the export is
        // still running at this point.
        rig.writer->Cancel();
        EXPECT_NE(ClipStreams(rig.path).find("mjpeg,video,jpeg," + std::to_string(c.packets) + "\n"),
                  std::string::npos)
            << c.notices[0] << "\n" << ClipStreams(rig.path);
    }
}

// The cut rules: what the movie keeps, the notice and the local time it names.
TEST(ClipExportWriter, CutRulesKeepTheFramesBeforeTheCut) {
    NVR_REQUIRE_TOOL("ffprobe", "ffmpeg");
    platform::testing::ScopedTimeZone zone("Europe/Berlin");
    platform::testing::TempDir media("clip-media");
    // Two picture sizes give two different configurations, needed for the size change case below.
    const ClipMpeg4 a = MakeClipMpeg4(media, 176, 144, 12);
    const ClipMpeg4 b = MakeClipMpeg4(media, 320, 240, 4);
    ASSERT_EQ(a.pictures.size(), 12u);
    ASSERT_EQ(b.pictures.size(), 4u);
    const Bytes jpeg = ClipJpeg(3);

    struct Frame {
        int64_t ms;
        Bytes data;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::string jpeg_packets, mpeg4_packets;  // "" when the track has no packet
        int32_t cut;                              // 0 none
        int cut_second;                           // second of the local time it names
        const char* log;
    };
    // The configuration alone, without a GOV or VOP start code.
    Bytes config_only = a.config;
    // Cuts the group header and what follows it off the configuration, if there is one. Left in,
    // the frame would hold more than the bare configuration this case is about.
    for (size_t i = 0; i + 4 <= config_only.size(); ++i)
        if (config_only[i] == 0 && config_only[i + 1] == 0 && config_only[i + 2] == 1 && config_only[i + 3] == 0xB3) {
            config_only.resize(i);
            break;
        }
    std::vector<Case> cases;
    {
        // JPEGs at 0, 400 and 800 ms stay. The MPEG-4 frame at 1200 ms causes the cut and is the
        // time named, second 1; the pictures after it are dropped too.
        Case c{"JPEG then MPEG-4", {}, "3", "", kClipExportStringCutMixed, 1, "Infomation adding sample: Some Video data type\n"};
        for (int i = 0; i < 3; ++i) c.frames.push_back({i * 400, jpeg});
        c.frames.push_back({1200, a.First()});
        for (int i = 1; i < 4; ++i) c.frames.push_back({1200 + i * 100, a.pictures[size_t(i)]});
        cases.push_back(c);
    }
    {
        // The JPEG at 2300 ms cuts. The MPEG-4 picture at 2400 ms matches the earlier kind but
        // still must not be added: a cut is final.
        Case c{"MPEG-4 then JPEG", {}, "", "4", kClipExportStringCutMixed, 2, "Infomation adding sample: Some Video data type\n"};
        c.frames.push_back({0, a.First()});
        for (int i = 1; i < 4; ++i) c.frames.push_back({i * 100, a.pictures[size_t(i)]});
        c.frames.push_back({2300, jpeg});
        c.frames.push_back({2400, a.pictures[4]});
        cases.push_back(c);
    }
    {
        // The new size arrives with its own configuration at 3000 ms. The five pictures before it
        // stay, and the notice names second 3.
        Case c{"size change", {}, "", "5", kClipExportStringCutConfiguration, 3,
               "Infomation adding mpeg-4 sample: Used all of MPEG-4 trucks\n"};
        c.frames.push_back({0, a.First()});
        for (int i = 1; i < 5; ++i) c.frames.push_back({i * 100, a.pictures[size_t(i)]});
        c.frames.push_back({3000, b.First()});
        for (int i = 1; i < 4; ++i) c.frames.push_back({3000 + i * 100, b.pictures[size_t(i)]});
        cases.push_back(c);
    }
    {
        // Pictures 4 and 8 repeat the configuration 100 ms after the picture before them, which is
        // no cut, so all 12 are kept.
        Case c{"same configuration within 500 ms", {}, "", "12", 0, 0, nullptr};
        c.frames.push_back({0, a.First()});
        for (int i = 1; i < 12; ++i)
            c.frames.push_back({i * 100, i % 4 == 0 ? a.WithConfig(size_t(i)) : a.pictures[size_t(i)]});
        cases.push_back(c);
    }
    {
        // The latest picture is at 500 ms and the repeated configuration at 4100 ms. Even an
        // unchanged configuration cuts after such a gap, so six pictures stay and second 4 is
        // named.
        Case c{"same configuration 3600 ms after the latest picture", {}, "", "6", kClipExportStringCutConfiguration,
               4, "Infomation adding mpeg-4 sample: Used all of MPEG-4 trucks\n"};
        c.frames.push_back({0, a.First()});
        for (int i = 1; i < 6; ++i) c.frames.push_back({i * 100, a.pictures[size_t(i)]});
        c.frames.push_back({4100, a.WithConfig(6)});
        for (int i = 7; i < 9; ++i) c.frames.push_back({4100 + (i - 6) * 100, a.pictures[size_t(i)]});
        cases.push_back(c);
    }
    // The bound itself: the same configuration 500 ms after the latest picture is kept, 501 ms
    // after it cuts.
    for (const int gap : {500, 501}) {
        // With the latest picture at 500 ms, the configuration comes at 1000 or 1001 ms. Kept, the
        // movie has 6 + 1 + 2 = 9 pictures; cut, it has 6 and the notice names second 1.
        const bool kept = gap <= 500;
        Case c{kept ? "same configuration 500 ms after the latest picture" : "same configuration 501 ms after it",
               {}, "", kept ? "9" : "6", kept ? 0 : kClipExportStringCutConfiguration, 1,
               kept ? nullptr : "Infomation adding mpeg-4 sample: Used all of MPEG-4 trucks\n"};
        c.frames.push_back({0, a.First()});
        for (int i = 1; i < 6; ++i) c.frames.push_back({i * 100, a.pictures[size_t(i)]});
        c.frames.push_back({500 + gap, a.WithConfig(6)});
        for (int i = 7; i < 9; ++i) c.frames.push_back({500 + gap + (i - 6) * 100, a.pictures[size_t(i)]});
        cases.push_back(c);
    }
    {
        // The lone configuration is logged and adds no sample, but it still counts as the
        // configuration: the three plain pictures that follow are stored.
        Case c{"a configuration frame without a picture", {}, "", "3", 0, 0,
               "Error adding mpeg-4 sample: Bad sample pointer\n"};
        c.frames.push_back({0, config_only});
        for (int i = 0; i < 3; ++i) c.frames.push_back({100 + i * 100, a.pictures[size_t(i)]});
        cases.push_back(c);
    }
    {
        // Two pictures come too early and are logged and left out without cutting the export.
        // Storing begins with the configuration at 200 ms, which gives four packets.
        Case c{"pictures before any configuration", {}, "", "4", 0, 0,
               "Infomation adding mpeg-4 sample: no configuration frame before this one\n"};
        c.frames.push_back({0, a.pictures[1]});
        c.frames.push_back({100, a.pictures[2]});
        c.frames.push_back({200, a.First()});
        for (int i = 1; i < 4; ++i) c.frames.push_back({200 + i * 100, a.pictures[size_t(i)]});
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipRig rig;
        for (const Frame& f : c.frames) rig.Feed(f.ms, f.data);
        rig.Notice(VSP_FRAME_END_OF_STREAM);
        rig.host.Run();
        if (c.cut) {
            ASSERT_EQ(rig.host.cuts.size(), 1u);
            EXPECT_EQ(rig.host.cuts[0].id, c.cut);
            // 09:00:0s UTC is 10:00:0s in Berlin in December.
            EXPECT_EQ(rig.host.cuts[0].hour * 10000 + rig.host.cuts[0].minute * 100 + rig.host.cuts[0].second,
                      100000 + c.cut_second);
        } else {
            EXPECT_TRUE(rig.host.cuts.empty());
        }
        if (c.log) {
            // Logged compares whole lines, so the expected text must match the writer's spelling
            // and its closing line feed exactly.
            EXPECT_TRUE(rig.host.Logged(c.log));
        }
        const std::string streams = ClipStreams(rig.path);
        // The leading "0" turns an empty count into 0, where stoi would throw on an empty string.
        // The sum is the number of captions expected, one for each stored frame.
        const std::string total = std::to_string(std::stoi("0" + c.jpeg_packets) + std::stoi("0" + c.mpeg4_packets));
        if (!c.jpeg_packets.empty()) {
            EXPECT_NE(streams.find("mjpeg,video,jpeg," + c.jpeg_packets + "\n"), std::string::npos) << streams;
        }
        if (!c.mpeg4_packets.empty()) {
            EXPECT_NE(streams.find("mpeg4,video,mp4v," + c.mpeg4_packets + "\n"), std::string::npos) << streams;
            int st = -1;
            // Decodes the whole track. A picture stored without the ones it depends on, or without
            // its configuration, can make ffmpeg report an error, so the output must be empty.
            const std::string errors =
                run("ffmpeg -v error -i '" + rig.path + "' -map 0:v -f null - 2>&1", &st);
            EXPECT_EQ(st, 0);
            EXPECT_EQ(errors, "");
        }
        EXPECT_NE(streams.find("mov_text,subtitle,text," + total + "\n"), std::string::npos) << streams;
    }
}

// The caption's text description: 'tx3g' when any byte of the UTF-8 text has its high bit set.
TEST(ClipExportWriter, NonAsciiCaptionsTakeTheUnicodeTextDescription) {
    NVR_REQUIRE_TOOL("ffprobe", "ffmpeg");
    struct Case {
        std::u16string label;
        std::string separator;
        const char* tag;
        const char* caption;
    };
    // The third case has a plain ASCII label and a two-byte decimal separator, which shows that
    // the choice depends on the whole caption, not on the label alone.
    for (const Case& c : {Case{u"Gate", ".", "text", "Gate: "},
                          Case{u"\u6b63\u9580", ".", "tx3g", "\xe6\xad\xa3\xe9\x96\x80: "},
                          Case{u"Gate", "\xd9\xab", "tx3g", "Gate: "}}) {
        ClipRig rig(c.label);
        // Set after the rig has called Prepare but before the first frame, which is early enough
        // for the captions to use it.
        rig.formatter.separator = c.separator;
        rig.Feed(0, ClipJpeg(1));
        rig.Feed(100, ClipJpeg(2));
        rig.writer->Cancel();
        const std::string streams = ClipStreams(rig.path);
        EXPECT_NE(streams.find(std::string("mov_text,subtitle,") + c.tag + ",2\n"), std::string::npos)
            << c.tag << "\n" << streams;
        const std::string srt = run("ffmpeg -v error -i '" + rig.path + "' -map 0:s -f srt - 2>&1");
        EXPECT_NE(srt.find(std::string(c.caption)), std::string::npos) << srt;
        if (c.separator != ".") {
            // The second frame is 100 ms after the start, so its caption must end in the separator
            // followed by 100.
            EXPECT_NE(srt.find(c.separator + "100"), std::string::npos) << srt;
        }
    }
}

// Position posts while the UI thread is busy: one pending at a time, each handled post showing
// the latest position, the bar rising with it.
TEST(ClipExportWriter, PositionPostsAreCoalesced) {
    ClipRig rig(u"Gate", 10);
    const Bytes jpeg = ClipJpeg(5);
    // Nothing handles the queue during these 50 frames, so the first post stays pending and the
    // others are saved. When it is handled it shows the position of the last frame, 49 * 100 =
    // 4900 ms, and not the one that caused it.
    for (int i = 0; i < 50; ++i) rig.Feed(i * 100, jpeg);
    EXPECT_EQ(rig.host.Count(kClipExportShowPosition), 1u);
    rig.host.Run();
    EXPECT_EQ(rig.host.texts.back(), "00:00:04.900");
    EXPECT_DOUBLE_EQ(rig.host.fractions.back(), 0.49);
    // Once the pending post has been handled a new one may be queued: 30 more frames add exactly
    // one, which shows 7900 ms of 10000.
    for (int i = 50; i < 80; ++i) rig.Feed(i * 100, jpeg);
    EXPECT_EQ(rig.host.Count(kClipExportShowPosition), 2u);
    rig.host.Run();
    EXPECT_EQ(rig.host.texts.back(), "00:00:07.900");
    EXPECT_DOUBLE_EQ(rig.host.fractions.back(), 0.79);
}

// Cancel midway leaves a movie with the frames so far, and later frames are ignored.
TEST(ClipExportWriter, CancelMidwayKeepsTheFramesSoFar) {
    NVR_REQUIRE_TOOL("ffprobe");
    ClipRig rig;
    const Bytes jpeg = ClipJpeg(9);
    for (int i = 0; i < 7; ++i) rig.Feed(i * 100, jpeg);
    rig.writer->Cancel();
    // Neither these frames nor the end notice may have an effect after Cancel: no finish is
    // posted, no sound is requested, and the movie stays at seven frames.
    for (int i = 7; i < 10; ++i) rig.Feed(i * 100, jpeg);
    rig.Notice(VSP_FRAME_END_OF_STREAM);
    rig.host.Run();
    EXPECT_TRUE(rig.writer->Cancelled());
    EXPECT_EQ(rig.host.Count(kClipExportFinish), 0u);
    EXPECT_TRUE(rig.control.extracts.empty());
    EXPECT_NE(ClipStreams(rig.path).find("mjpeg,video,jpeg,7\n"), std::string::npos) << ClipStreams(rig.path);
}

TEST(ClipExportWriter, FailuresAreToldAndLeaveNoFile) {
    {
        // No frame at all: 670, then the dialog closes.
        ClipRig rig;
        // The rig has prepared an export but fed no frame, so the end notice leads to the no-data
        // error, not to an empty movie.
        rig.Notice(VSP_FRAME_END_OF_STREAM);
        rig.host.Run();
        EXPECT_EQ(rig.host.errors, std::vector<int32_t>{kClipExportStringNoData});
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_FALSE(std::filesystem::exists(rig.path));
    }
    {
        // A folder that cannot be written: 241, cancelled, no file, later frames ignored.
        ClipRig rig;
        // This path lies inside the temporary folder but is not created, so a movie cannot be
        // opened beneath it.
        const std::string folder = rig.dir.file("gone");
        ClipExportSource source;
        source.caption_label = u"Gate";
        // Prepare is called a second time, before the first frame, and replaces the path set by
        // the rig.
        rig.writer->Prepare(folder + "/clip", source, kClipT0, kClipT0 + 60);
        rig.Feed(0, ClipJpeg(1));
        rig.Feed(100, ClipJpeg(2));
        rig.host.Run();
        EXPECT_EQ(rig.host.errors, std::vector<int32_t>{kClipExportStringCannotCreate});
        // Two frames were fed, but the failure may be posted once only: the first failure cancels
        // the export.
        EXPECT_EQ(rig.host.Count(kClipExportCannotCreate), 1u);
        EXPECT_TRUE(rig.writer->Cancelled());
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_FALSE(std::filesystem::exists(folder + "/clip.mov"));
    }
    {
        // No storage server (no host or no port): nothing starts, nothing is posted.
        for (const auto& [host, port] : std::vector<std::pair<std::u16string, std::u16string>>{
                 {u"", u"80"}, {u"depot.lan", u""}}) {
            platform::testing::TempDir dir("clip-none");
            ClipTestFormatter formatter;
            ClipTestHost h;
            ClipExportWriter writer(h, formatter, nullptr);
            h.writer = &writer;
            ClipExportSource source;
            source.host = host;
            source.port = port;
            EXPECT_FALSE(writer.Start(dir.file("clip"), source, kClipT0, kClipT0 + 60));
            EXPECT_TRUE(h.posted.empty());
            // A refused start must leave the path empty too, so the caller sees no movie name for
            // an export that did not begin.
            EXPECT_EQ(writer.MoviePath(), "");
        }
    }
}

// What the audio control is told when the export starts: the master's address for a camera on
// a loopback storage server, its own address otherwise.
TEST(ClipExportWriter, AudioControlGetsTheRangeAndTheRightServer) {
    struct Case {
        std::u16string host;
        std::u16string want_host;
        int64_t want_port;
    };
    for (const Case& c : {Case{u"localhost", u"master.lan", 8081}, Case{u"127.0.0.2", u"127.0.0.2", 1}}) {
        platform::testing::TempDir dir("clip-sound");
        ClipTestFormatter formatter;
        ClipTestHost h;
        FakeControl control;
        CSoundPortctrl1 wrapper;
        wrapper.Attach(&control);
        ClipExportWriter writer(h, formatter, &wrapper);
        h.writer = &writer;
        ClipExportSource source;
        source.host = c.host;
        source.port = u"1";
        source.user = u"viewer";
        source.password = u"secret";
        source.master_host = u"master.lan";
        source.master_port = u"8081";
        source.camera_id = 0xab00cd0012ull;
        source.stream_id = 42;
        (void)writer.Start(dir.file("clip"), source, kClipT0, kClipT0 + 60);
        using namespace soundport;
        EXPECT_EQ(control.text(kDispHost), c.want_host);
        EXPECT_EQ(control.number(kDispPort), c.want_port);
        EXPECT_EQ(control.text(kDispUser), u"viewer");
        EXPECT_EQ(control.text(kDispPasswd), u"secret");
        EXPECT_EQ(control.number(kDispPriority), 100);
        EXPECT_EQ(control.text(kDispProxyHost), u"");
        EXPECT_EQ(control.number(kDispProxyPort), 3128);
        // The camera's number is written as 16 lower-case hexadecimal digits: 0xab00cd0012 has
        // ten, so six zeros go in front. The stream's number is written in plain decimal.
        EXPECT_EQ(control.text(kDispCameraId), u"000000ab00cd0012");
        EXPECT_EQ(control.text(kDispStreamId), u"42");
        EXPECT_EQ(control.text(kDispTimeRange), u"20261215_090000_20261215_090100");
        // Start applies the same suffix rule as MoviePathFor, so "clip" is reported as "clip.mov".
        EXPECT_EQ(writer.MoviePath(), dir.file("clip.mov"));
        writer.Destroy();
    }
}

}  // namespace
