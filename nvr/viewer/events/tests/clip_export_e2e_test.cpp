// The clip export through a whole storage server: the simulated camera recorded by CaptureDaemon
// and transferred by RetrievalDaemon behind Apache into the writer's movie. The movie's JPEG
// packets are the frames a transfer of the same range read by curl holds, in order, and with
// the stored head removed the frames the camera sent; one caption a frame in local time. A KX-R6
// camera's MPEG-4 pictures are the ones it sent, and decode. On recordings laid with the container
// library, the cut rules stop a movie where the video changes kind or configuration. The
// export stopped midway (Cancel, or RetrievalDaemon gone) leaves a movie ffprobe reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ae_recording_fixture.h"
#include "deploy/testing/recorded_media.h"
#include "deploy/testing/sent_mpeg4.h"
#include "deploy/testing/storage_server.h"
#include "deploy/testing/subprocess.h"
#include "nvr/lib/recording/container/mp4/hnvmp4.h"
#include "nvr/lib/support/recording_names.h"
#include "nvr/viewer/events/export/clip_export_writer.h"
#include "nvr/viewer/events/tests/clip_export_fixture.h"
#include "platform/testing/jpeg_make.h"
#include "platform/testing/scoped_time_zone.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/testing/utf_text.h"
#include "sim/media.h"

namespace {

using platform::testing::run;
using Storage = nvr::e2e::StorageServer;

class ClipExportOnStorage : public nvr::e2e::StorageServerFixture {
  protected:
    // Records until the camera has sent `count` frames.
    bool Record(size_t count) {
        nvr::e2e::StorageServerOptions options;
        options.audio = true;
        if (!start_server(options)) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(count / 10 + 90);
        while (Sent().size() < count || !server().standby_index_exists()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "nothing recorded: " << Sent().size() << " frames sent, standby index "
                              << server().standby_index_exists() << "\n"
                              << server().diagnostics();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    std::vector<camsim::FrameRecord> Sent() {
        std::vector<camsim::FrameRecord> out;
        for (const auto& f : server().camera_server().observation().frames())
            if (f.camera == 1 && f.kind == camsim::MediaKind::Jpeg) out.push_back(f);
        return out;
    }
    int64_t RecordedFrom() { return Sent().front().cameraTimeMs / 1000 + 2; }
    ClipExportSource Source() {
        using platform::testing::wide;
        ClipExportSource s;
        s.host = u"127.0.0.1";
        s.port = wide(std::to_string(server().apache().port()));
        s.user = u"operator";
        s.password = u"op-pw";
        s.camera_id = server().options().camera_id;
        s.default_name = u"Gate";
        s.caption_label = u"Gate";
        return s;
    }
    // Runs the writer's posts as the dialog's thread would until `done`.
    template <class Pred>
    bool RunUntil(clip_testing::ClipTestHost& host, Pred done) {
        const auto end = std::chrono::steady_clock::now() + platform::testing::kArrives * 2;
        while (std::chrono::steady_clock::now() < end) {
            host.Run();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        host.Run();
        return done();
    }
    // The JPEG packets of the movie's video track, each as its bytes (none when the movie holds
    // no JPEG track).
    static std::vector<std::string> Packets(const std::string& mov, const platform::testing::TempDir& dir) {
        const std::filesystem::path out = dir.path() / "packets";
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        if (run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" + mov + "'") !=
            "mjpeg\n")
            return {};
        run("ffmpeg -v error -i '" + mov + "' -map 0:v:0 -c copy -f image2 '" + (out / "%06d.jpg").string() +
            "' 2>&1");
        std::vector<std::string> packets;
        for (int i = 1;; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%06d.jpg", i);
            if (!std::filesystem::exists(out / name)) break;
            packets.push_back(recmedia::file_bytes(out / name));
        }
        return packets;
    }

    // SHA-256 of each packet of the movie's stream `map` ("v:0"), copied as stored, in order.
    static std::vector<std::string> PacketHashes(const std::string& mov, const std::string& map) {
        const std::string hashes = run("ffmpeg -v error -i '" + mov + "' -map 0:" + map +
                                       " -c copy -f framehash -hash sha256 - 2>&1 | grep -v '^#'");
        std::vector<std::string> out;
        for (size_t from_at = 0, at; (at = hashes.find('\n', from_at)) != std::string::npos; from_at = at + 1) {
            const std::string line = hashes.substr(from_at, at - from_at);
            out.push_back(line.substr(line.rfind(' ') + 1));
        }
        return out;
    }
    // The frames of a transfer of [from, to] (seconds) read by curl from the data connection.
    std::vector<nvr::e2e::StreamFrame> Transfer(int64_t from, int64_t to) {
        const int id = server().setup();
        EXPECT_GE(id, 0) << server().diagnostics();
        if (id < 0) return {};
        nvr::e2e::BackgroundProcess curl;
        const std::filesystem::path body = dir.path() / ("transfer-" + std::to_string(id) + ".bin");
        if (!server().open_data(curl, body, id)) {
            ADD_FAILURE() << "no data connection";
            return {};
        }
        // Commands before the data connection's start packet are refused (402).
        if (!server()
                 .wait_stream(body, [](const nvr::e2e::StreamContents& c) { return c.started; },
                              std::chrono::seconds(30))
                 .started) {
            ADD_FAILURE() << "no start packet on the data connection\n" << server().diagnostics();
            return {};
        }
        const auto reply = server().control("command=video&connection_id=" + std::to_string(id) + "&camera_id=" +
                                            server().camera_id_text() + "&client_id=7&transfer=1&time_range=" +
                                            Storage::range_time(from * 1000) + "_" + Storage::range_time(to * 1000));
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_NE(reply.body.find("stream-id: "), std::string::npos) << reply.body;
        const nvr::e2e::StreamContents transfer = server().wait_stream(
            body, [](const nvr::e2e::StreamContents& c) { return !c.ended.empty(); }, std::chrono::seconds(120));
        EXPECT_FALSE(transfer.ended.empty()) << "the transfer never ended";
        return transfer.frames;
    }

    platform::testing::TempDir dir{"clip-e2e"};
};

}  // namespace

TEST_F(ClipExportOnStorage, SixtySecondsOfJpegAreTheTransferredFramesWithTheirCaptions) {
    NVR_REQUIRE_TOOL("ffprobe", "ffmpeg", "date");
    platform::testing::ScopedTimeZone zone("Europe/Berlin");
    if (!Record(10 * 66)) return;
    const int64_t from = RecordedFrom();
    const int64_t to = from + 60;

    clip_testing::ClipTestFormatter formatter;
    clip_testing::ClipTestHost host;
    ClipExportWriter writer(host, formatter, nullptr);
    host.writer = &writer;
    const std::string path = dir.file("clip");
    ASSERT_TRUE(writer.Start(path, Source(), from, to));
    EXPECT_TRUE(RunUntil(host, [&] { return host.ended > 0; })) << server().diagnostics();
    EXPECT_EQ(host.Count(kClipExportFinish), 1u);
    EXPECT_TRUE(host.errors.empty());
    writer.Destroy();
    const std::string mov = dir.file("clip.mov");

    // The same range transferred to curl.
    std::vector<std::string> transferred;
    std::vector<int64_t> times;
    for (const auto& f : Transfer(from, to)) {
        transferred.push_back(recmedia::sha256(f.data));
        times.push_back(f.time_ms);
    }
    // A minute of the camera's frames: as many as it sent in the range (10 a second on a quiet
    // machine, fewer when a loaded one slows the simulated camera), give or take the frame at
    // either end of the range.
    size_t sent_in_range = 0;
    for (const auto& f : Sent()) sent_in_range += f.cameraTimeMs >= from * 1000 && f.cameraTimeMs < to * 1000;
    ASSERT_GE(sent_in_range, 60u) << "the camera sent less than a frame a second";
    ASSERT_GE(transferred.size() + 2, sent_in_range) << "a minute of frames";
    ASSERT_LE(transferred.size(), sent_in_range + 2) << "a minute of frames";

    const std::string streams = run("ffprobe -v error -count_packets -of csv=p=0 -show_entries "
                                    "stream=codec_name,codec_type,nb_read_packets '" + mov + "' 2>&1");
    EXPECT_NE(streams.find("mjpeg,video," + std::to_string(transferred.size()) + "\n"), std::string::npos)
        << streams;
    EXPECT_NE(streams.find("mov_text,subtitle," + std::to_string(transferred.size()) + "\n"), std::string::npos)
        << streams;

    const std::vector<std::string> exported = PacketHashes(mov, "v:0");
    EXPECT_EQ(exported, transferred);

    // With the stored head removed: the frames the camera sent, one unbroken run.
    std::vector<std::string> unstored;
    for (const std::string& p : Packets(mov, dir)) unstored.push_back(recmedia::sha256(recmedia::unstored_jpeg(p)));
    EXPECT_EQ(recmedia::run_break(unstored, recmedia::sent_jpegs(server().camera_server().observation().frames(), 1),
                                  "frame"),
              "");

    // One caption a frame, the frame's local time.
    const std::string srt = run("ffmpeg -v error -i '" + mov + "' -map 0:s -f srt - 2>&1");
    std::vector<std::string> captions;
    for (size_t from_at = 0, at; (at = srt.find('\n', from_at)) != std::string::npos; from_at = at + 1) {
        const std::string line = srt.substr(from_at, at - from_at);
        const size_t g = line.find("Gate: ");
        if (g != std::string::npos) captions.push_back(line.substr(g, line.find("</font>") - g));
    }
    ASSERT_EQ(captions.size(), times.size());
    for (size_t i : {size_t(0), times.size() / 2, times.size() - 1}) {
        std::string want = run("LC_ALL=C TZ=Europe/Berlin date -d @" + std::to_string(times[i] / 1000) +
                               " '+Gate: %A, %d %B %Y %H:%M:%S'");
        char tail[8];
        std::snprintf(tail, sizeof tail, ".%03d", int(times[i] % 1000));
        EXPECT_EQ(captions[i], want.substr(0, want.find('\n')) + tail) << i;
    }
}

// A KX-R6 server's MPEG-4 camera recorded by CaptureDaemon and exported: the movie's mpeg4 track
// has the simulator clip's size; its packets are the pictures of a transfer of the same range
// read by curl (the decoder configuration in front of a run's first picture is the track's
// description, not a packet) and one unbroken run of the pictures the camera sent; ffmpeg
// decodes the track without a complaint.
TEST_F(ClipExportOnStorage, Mpeg4IsThePicturesTheCameraSent) {
    NVR_REQUIRE_TOOL("ffprobe", "ffmpeg");
    nvr::e2e::StorageServerOptions o;
    o.profile.family = camsim::Family::KxR6;
    o.profile.address = "127.0.0.9";
    o.profile.mpeg4 = true;
    o.profile.cameras[0].mpeg4 = true;
    o.camera_id = 0x7F00000900000001ull;
    o.camera_name = u"Hall";
    o.image_size = 16;  // the MPEG-4 stream
    if (!start_server(o)) return;
    camsim::CameraServer& cam = server().camera_server();
    const auto groups = [&] {
        std::vector<int64_t> out;  // camera time of each group sent
        for (const auto& f : cam.observation().frames())
            if (f.camera == 1 && f.kind == camsim::MediaKind::Mpeg4) out.push_back(f.cameraTimeMs);
        return out;
    };
    // Four seconds from two seconds into the recording, recorded with room to spare.
    int64_t from = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const std::vector<int64_t> g = groups();
        if (!g.empty()) from = g.front() / 1000 + 2;
        if (g.size() > 2 && g.back() / 1000 >= from + 7) break;
        ASSERT_LT(std::chrono::steady_clock::now(), until)
            << g.size() << " groups sent\n" << server().diagnostics();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int64_t to = from + 4;
    ASSERT_EQ(server().stop_recording_engine(), 0) << server().diagnostics();

    // What the camera sent, picture by picture.
    std::string error, config;
    const std::shared_ptr<const camsim::Mpeg4Clip> clip = camsim::Mpeg4Clip::make(
        o.profile.imageSizes[1].width, o.profile.imageSizes[1].height, o.profile.mpeg4Fps, 3, error);
    ASSERT_NE(clip, nullptr) << error;
    std::vector<std::string> sent;
    for (const recmedia::SentPicture& p : recmedia::sent_pictures(cam, 1, *clip, config, error))
        sent.push_back(recmedia::sha256(p.bytes));
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(config.empty());

    clip_testing::ClipTestFormatter formatter;
    clip_testing::ClipTestHost host;
    ClipExportWriter writer(host, formatter, nullptr);
    host.writer = &writer;
    const std::string path = dir.file("mpeg4");
    ASSERT_TRUE(writer.Start(path, Source(), from, to));
    EXPECT_TRUE(RunUntil(host, [&] { return host.ended > 0; })) << server().diagnostics();
    EXPECT_EQ(host.Count(kClipExportFinish), 1u);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_TRUE(host.cuts.empty());
    writer.Destroy();
    const std::string mov = path + ".mov";

    // The same range transferred to curl: a run of pictures, the first with the configuration.
    std::vector<std::string> transferred;
    for (const auto& f : Transfer(from, to)) {
        std::string bytes = f.data;
        if (transferred.empty()) {
            EXPECT_EQ(bytes.compare(0, config.size(), config), 0) << "the run does not begin with the configuration";
            bytes.erase(0, config.size());
        }
        transferred.push_back(recmedia::sha256(bytes));
    }
    ASSERT_GE(transferred.size(), 20u) << "a few seconds of pictures";

    // The movie's only video track: the MPEG-4 one (an empty JPEG track is not written).
    const std::string track = run("ffprobe -v error -count_packets -select_streams v:0 -of csv=p=0 -show_entries "
                                  "stream=codec_name,width,height,nb_read_packets '" + mov + "' 2>&1");
    EXPECT_EQ(track, "mpeg4," + std::to_string(clip->width()) + "," + std::to_string(clip->height()) + "," +
                         std::to_string(transferred.size()) + "\n");
    const std::vector<std::string> exported = PacketHashes(mov, "v:0");
    EXPECT_EQ(exported, transferred);
    EXPECT_EQ(recmedia::run_break(exported, sent, "picture"), "");

    int status = -1;
    EXPECT_EQ(run("ffmpeg -v error -i '" + mov + "' -map 0:v:0 -f null - 2>&1", &status), "");
    EXPECT_EQ(status, 0);
}

namespace {

// One group of a laid MPEG-4 stream: a head (the clip's movie box with its first group, as a
// camera begins its stream) or a later group of the clip, `ms` after the set's start.
struct LaidMpeg4Group {
    const camsim::Mpeg4Clip* clip;
    uint64_t group;  // 0: the head
    int64_t ms;
};

// Lays one recording set of `camera` from `start` (seconds, UTC) as the recording engine lays
// it with the container library: `jpegs` in its index (a frame every 200 ms), `groups` in its
// MPEG-4 file. Each group's pictures and configuration (a head's) go to `laid`. False on a failure.
bool LayClipSet(const std::string& folder, uint64_t camera, int64_t start,
                const std::vector<std::vector<uint8_t>>& jpegs, const std::vector<LaidMpeg4Group>& groups, std::vector<recmedia::Mpeg4Group>& laid) {
    constexpr int64_t k1904 = 2082844800;  // seconds from 1904 to 1970
    aetest::RecordingWriter w;
    if (!w.create(folder, camera, start)) return false;
    for (size_t i = 0; i < jpegs.size(); ++i)
        if (!w.add(uint64_t(i) * 200, jpegs[i])) return false;
    const std::string index = w.finish(start + (groups.empty() ? 0 : groups.back().ms / 1000 + 1));
    if (index.empty() || groups.empty()) return !index.empty();
    uint32_t err = 0;
    hnvmp4_file* f = hnvmp4_open(rn_sibling(index, RnKind::Mpeg4), &err);
    if (f == nullptr) return false;
    bool ok = true;
    for (const LaidMpeg4Group& g : groups) {
        const int64_t ms = start * 1000 + g.ms;
        const camsim::Bytes b = g.group == 0 ? g.clip->movie(uint32_t(ms / 1000 + k1904)) : g.clip->fragment(g.group);
        const recmedia::Mpeg4Group parsed = recmedia::mpeg4_group(std::string(b.begin(), b.end()));
        laid.push_back(parsed);
        const uint32_t duration =
            uint32_t(parsed.samples.size() * g.clip->sampleDuration() * 1000 / g.clip->timescale());
        uint32_t len = uint32_t(b.size());
        ok = ok && hnvmp4_write_frame(f, b.data(), &len, uint32_t(ms / 1000), uint32_t(uint64_t(ms / 1000) >> 32),
                                      uint32_t(ms % 1000), 0, duration, 1, g.group == 0, g.group == 0, nullptr, &err);
    }
    hnvmp4_close(f, nullptr, false);
    return ok;
}

}  // namespace

// The cut rules on recordings laid with the container library and transferred by
// RetrievalDaemon behind Apache: MPEG-4 after JPEG stops with 529 at the first MPEG-4 frame, a
// new configuration (another size, or the same bytes after a gap over 500 ms) stops with 508,
// and the same configuration again within 500 ms keeps the one track going. Each movie reads
// back with the frames before the cut, the laid ones in order, and its MPEG-4 decodes.
TEST_F(ClipExportOnStorage, CutRulesOnLaidRecordings) {
    NVR_REQUIRE_TOOL("ffprobe", "ffmpeg");
    platform::testing::ScopedTimeZone zone("Europe/Berlin");
    nvr::e2e::StorageServerOptions options;
    options.start_recording_engine = false;
    options.start_access_engine = false;
    if (!start_server(options)) return;
    std::string error;
    const auto a = camsim::Mpeg4Clip::make(176, 144, 10, 3, error);
    ASSERT_NE(a, nullptr) << error;
    const auto b = camsim::Mpeg4Clip::make(320, 240, 10, 3, error);
    ASSERT_NE(b, nullptr) << error;
    const std::vector<std::vector<uint8_t>> jpegs = aetest::jpeg_frames();

    struct Case {
        const char* name;
        size_t jpegs;                       // JPEG frames from the start, 200 ms apart
        std::vector<LaidMpeg4Group> groups;  // then MPEG-4
        size_t groups_kept;                 // MPEG-4 groups before the cut
        int32_t cut;                        // 0: none
        int cut_second;                     // the second of the cut's time
    };
    // Each group of the clips lasts a second (ten pictures); a head is the clip's first group.
    const std::vector<Case> cases = {
        {"JPEG then MPEG-4", 3, {{a.get(), 0, 1000}, {a.get(), 1, 2000}}, 0, kClipExportStringCutMixed, 1},
        {"another size", 0, {{a.get(), 0, 0}, {a.get(), 1, 1000}, {b.get(), 0, 2000}, {b.get(), 1, 3000}}, 2,
         kClipExportStringCutConfiguration, 2},
        {"the same configuration after a gap", 0,
         {{a.get(), 0, 0}, {a.get(), 1, 1000}, {a.get(), 0, 3500}, {a.get(), 1, 4500}}, 2,
         kClipExportStringCutConfiguration, 3},
        {"the same configuration within 500 ms", 0,
         {{a.get(), 0, 0}, {a.get(), 1, 1000}, {a.get(), 0, 2300}, {a.get(), 1, 3300}}, 4, 0, 0},
        {"the same configuration 500 ms after the last picture", 0,
         {{a.get(), 0, 0}, {a.get(), 1, 1000}, {a.get(), 0, 2400}}, 3, 0, 0},
        {"the same configuration 501 ms after the last picture", 0,
         {{a.get(), 0, 0}, {a.get(), 1, 1000}, {a.get(), 0, 2401}}, 2, kClipExportStringCutConfiguration, 2},
    };
    for (const auto* clip : {a.get(), b.get()})
        for (uint64_t g : {0, 1}) ASSERT_EQ(clip->groupSamples(g), 10u) << g;
    // 14 December 2026 09:00:00 UTC (10:00 in Berlin), a set every ten minutes (the cut's minute).
    constexpr int64_t kLaidT0 = 1797238800;
    std::vector<std::vector<recmedia::Mpeg4Group>> groups(cases.size());  // by case, as laid
    const std::string folder = server().video_folder().string() + "/";
    std::filesystem::create_directories(folder);
    for (size_t k = 0; k < cases.size(); ++k) {
        std::vector<std::vector<uint8_t>> laid;
        for (size_t i = 0; i < cases[k].jpegs; ++i) laid.push_back(jpegs[i % jpegs.size()]);
        ASSERT_TRUE(LayClipSet(folder, options.camera_id, kLaidT0 + int64_t(k) * 600, laid, cases[k].groups,
                               groups[k]))
            << cases[k].name;
    }
    ASSERT_EQ(server().start_access_engine(), "");

    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const int64_t from = kLaidT0 + int64_t(k) * 600;
        clip_testing::ClipTestFormatter formatter;
        clip_testing::ClipTestHost host;
        ClipExportWriter writer(host, formatter, nullptr);
        host.writer = &writer;
        const std::string path = dir.file("cut" + std::to_string(k));
        ASSERT_TRUE(writer.Start(path, Source(), from, from + 10));
        EXPECT_TRUE(RunUntil(host, [&] { return host.ended > 0 || !host.cuts.empty(); })) << server().diagnostics();
        writer.Destroy();
        EXPECT_TRUE(host.errors.empty());
        if (c.cut != 0) {
            ASSERT_EQ(host.cuts.size(), 1u);
            EXPECT_EQ(host.cuts[0].id, c.cut);
            EXPECT_EQ(host.cuts[0].hour * 10000 + host.cuts[0].minute * 100 + host.cuts[0].second,
                      100000 + int(k) * 1000 + c.cut_second);
        } else {
            EXPECT_TRUE(host.cuts.empty());
        }

        const std::string mov = path + ".mov";
        const std::string streams = run("ffprobe -v error -count_packets -of csv=p=0 -show_entries "
                                        "stream=codec_name,width,height,nb_read_packets -select_streams v '" +
                                        mov + "' 2>&1");
        std::vector<std::string> kept_jpegs;
        for (const std::string& p : Packets(mov, dir)) kept_jpegs.push_back(recmedia::unstored_jpeg(p));
        std::vector<std::string> laid_jpegs;
        for (size_t i = 0; i < c.jpegs; ++i) {
            const std::vector<uint8_t>& j = jpegs[i % jpegs.size()];
            laid_jpegs.emplace_back(j.begin(), j.end());
        }
        EXPECT_EQ(kept_jpegs, laid_jpegs) << streams;
        // The pictures as laid; a later head's first one carries the configuration it came with
        // (the movie's track is described by the first).
        std::vector<std::string> laid;
        for (size_t g = 0; g < c.groups_kept; ++g)
            for (size_t i = 0; i < groups[k][g].samples.size(); ++i)
                laid.push_back(recmedia::sha256((g > 0 && i == 0 ? groups[k][g].config : std::string()) +
                                                groups[k][g].samples[i]));
        if (laid.empty()) {
            EXPECT_EQ(run("ffprobe -v error -select_streams v:1 -show_entries packet=size -of csv=p=0 '" + mov +
                          "' 2>&1"),
                      "")
                << streams;
        } else {
            EXPECT_EQ(PacketHashes(mov, "v:0"), laid) << streams;
            EXPECT_NE(streams.find("mpeg4,176,144," + std::to_string(laid.size()) + "\n"), std::string::npos)
                << streams;
            int status = -1;
            EXPECT_EQ(run("ffmpeg -v error -i '" + mov + "' -map 0:v:0 -f null - 2>&1", &status), "");
            EXPECT_EQ(status, 0);
        }
    }
}

// Stopped midway, by Cancel or by RetrievalDaemon going away: the movie holds the frames so
// far and ffprobe reads it.
TEST_F(ClipExportOnStorage, StoppedMidwayLeavesAReadableMovie) {
    NVR_REQUIRE_TOOL("ffprobe", "ffmpeg");
    if (!Record(10 * 30)) return;
    const int64_t from = RecordedFrom();
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "Cancel" : "RetrievalDaemon stopped");
        clip_testing::ClipTestFormatter formatter;
        clip_testing::ClipTestHost host;
        ClipExportWriter writer(host, formatter, nullptr);
        host.writer = &writer;
        const std::string path = dir.file(cancel ? "cancelled" : "lost");
        // The data thread waits at its first position post until the access engine is gone.
        std::promise<void> reached, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> first{true};
        if (!cancel)
            host.on_post = [&](uint32_t m) {
                if (m != kClipExportShowPosition || !first.exchange(false)) return;
                reached.set_value();
                released.wait();
            };
        ASSERT_TRUE(writer.Start(path, Source(), from, from + 25));
        if (cancel) {
            ASSERT_TRUE(RunUntil(host, [&] { return host.texts.size() > 1; })) << server().diagnostics();
            writer.Cancel();
        } else {
            reached.get_future().wait();
            EXPECT_EQ(server().stop_access_engine(), 0);
            release.set_value();
            EXPECT_TRUE(RunUntil(host, [&] { return host.ended > 0; })) << server().diagnostics();
            EXPECT_EQ(host.Count(kClipExportFinish), 1u);
        }
        writer.Destroy();
        const std::string streams = run("ffprobe -v error -count_packets -of csv=p=0 -show_entries "
                                        "stream=codec_name,nb_read_packets '" + path + ".mov' 2>&1");
        const size_t at = streams.find("mjpeg,");
        ASSERT_NE(at, std::string::npos) << streams;
        EXPECT_GT(std::stoi(streams.substr(at + 6)), 0) << streams;
        if (!cancel) {
            ASSERT_EQ(server().start_access_engine(), "");
        }
    }
}

// An hour laid with the container library as the recording engine lays it (a frame every half
// second), exported whole: the position text and the bar advance monotonically in many steps,
// and the movie holds every frame.
TEST_F(ClipExportOnStorage, AnHourLongExportAdvancesInManySteps) {
    NVR_REQUIRE_TOOL("ffprobe");
    nvr::e2e::StorageServerOptions options;
    options.start_recording_engine = false;
    if (!start_server(options)) return;
    const int64_t start = int64_t(::time(nullptr)) - 3 * 3600;
    constexpr int kFrames = 2 * 3600;
    std::error_code ec;
    std::filesystem::create_directories(server().video_folder(), ec);
    std::vector<std::vector<uint8_t>> pictures;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        jpegtest::Options o;
        pictures.push_back(jpegtest::compress(o, jpegtest::picture(o.width, o.height, 3, seed)));
    }
    aetest::RecordingWriter w;
    ASSERT_TRUE(w.create(server().video_folder().string() + "/", options.camera_id, start, kFrames + 10));
    for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 500, pictures[size_t(i) % pictures.size()]));
    ASSERT_FALSE(w.finish().empty());

    // The access engine's catalogue takes the new files in a moment after they appear: until
    // then an export finds no frame (670) and is tried again.
    const std::string path = dir.file("hour");
    for (int attempt = 0;; ++attempt) {
        clip_testing::ClipTestFormatter formatter;
        clip_testing::ClipTestHost host;
        ClipExportWriter writer(host, formatter, nullptr);
        host.writer = &writer;
        ASSERT_TRUE(writer.Start(path, Source(), start, start + 3600));
        ASSERT_TRUE(RunUntil(host, [&] { return host.ended > 0; })) << server().diagnostics();
        writer.Destroy();
        if (host.errors == std::vector<int32_t>{kClipExportStringNoData} && attempt < 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        EXPECT_TRUE(host.errors.empty());
        // The first text is the path; then the positions.
        ASSERT_GE(host.texts.size(), 11u) << "too few steps";
        EXPECT_EQ(host.texts[0], path);
        for (size_t i = 2; i < host.texts.size(); ++i) {
            EXPECT_LT(host.texts[i - 1], host.texts[i]) << i;  // "hh:mm:ss.mmm" orders as text
            EXPECT_LE(host.fractions[i - 1], host.fractions[i]) << i;
        }
        EXPECT_EQ(host.texts.back(), "00:59:59.500");
        EXPECT_GT(host.fractions.back(), 0.99);
        break;
    }
    const std::string streams = run("ffprobe -v error -count_packets -of csv=p=0 -show_entries "
                                    "stream=codec_name,nb_read_packets '" + path + ".mov' 2>&1");
    EXPECT_NE(streams.find("mjpeg," + std::to_string(kFrames) + "\n"), std::string::npos) << streams;
}
