// Movies: the movie writer on a fake clock (time slots, the sound's place,
// doubling, the time stamp, the free-space and 2 GB rules) read back with
// ffprobe and ffmpeg, and the control's SaveAsAviWithVideo against the
// camera simulator (its pictures through the image session, decoded by
// TalJPEG4, beside the received sound).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "nvr/soundport/control/session_notices.h"
#include "nvr/soundport/control/soundport_members.h"
#include "nvr/soundport/http/audio_signal.h"
#include "nvr/soundport/http/image_session.h"
#include "nvr/soundport/movie_file_writer.h"
#include "nvr/soundport/qvaudio_error.h"
#include "nvr/soundport/tests/control_host.h"
#include "nvr/soundport/tests/sound_track.h"
#include "platform/endian/endian.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "sim/server.h"

namespace soundport {
namespace {

namespace fs = std::filesystem;
using platform::clock::FakeClock;
using platform::component::Variant;
using platform::testing::run;
using std::chrono::milliseconds;
using testing::Control;

FreeSpaceProbe plenty() {
    return [](const fs::path&) { return std::optional<uint64_t>(uint64_t(1) << 40); };
}

// A picture of bottom-up 24-bit rows whose bytes tell their row and column.
struct Picture {
    int width, height;
    std::vector<uint8_t> rows;
    Picture(int w, int h, uint8_t seed) : width(w), height(h), rows(size_t(w) * 3 * size_t(h)) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x)
                rows[size_t(y) * size_t(w) * 3 + size_t(x)] = uint8_t(seed + y * 7 + x);
    }
    MediaPicture media() const { return {rows.data(), width, height, width * 3}; }
};

std::string probe(const fs::path& path) {
    int status = -1;
    const std::string out = run("ffprobe -v error -show_streams " + path.string() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// The video frames ffmpeg decodes, top-down bgr24, one string each.
std::vector<std::string> frames(const fs::path& path, int width, int height) {
    int status = -1;
    const std::string all = run("ffmpeg -v error -i " + path.string() +
                                    " -map 0:v -vsync passthrough -f rawvideo -pix_fmt bgr24 - 2>/dev/null",
                                &status);
    EXPECT_EQ(status, 0);
    const size_t n = size_t(width) * 3 * size_t(height);
    std::vector<std::string> out;
    for (size_t at = 0; at + n <= all.size(); at += n) out.push_back(all.substr(at, n));
    return out;
}

std::string sound_of(const fs::path& path) {
    int status = -1;
    const std::string s =
        run("ffmpeg -v error -i " + path.string() + " -map 0:a -c:a copy -f mulaw - 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    return s;
}

// Bottom-up rows as ffmpeg shows them.
std::string top_down(const uint8_t* rows, int width, int height) {
    std::string out;
    const size_t stride = size_t(width) * 3;
    for (int y = height - 1; y >= 0; --y)
        out.append(reinterpret_cast<const char*>(rows) + size_t(y) * stride, stride);
    return out;
}

TEST(SoundPortMovieWriter, SlotsSoundPlaceDoublingAndStamp) {
    NVR_REQUIRE_TOOL("ffprobe", "ffmpeg");
    platform::testing::TempDir dir;
    const Picture a(640, 240, 1), b(640, 240, 90);
    struct Case {
        int options;
        int raw;
    };
    for (const Case c : {Case{0, 1}, Case{kAviExpand640, 0}, Case{kAviExpand640 | kAviShowTime, 1}}) {
        SCOPED_TRACE(c.options);
        FakeClock clock;
        const fs::path path = dir.path() / ("m" + std::to_string(c.options) + ".avi");
        MovieFileWriter w(MovieFileWriter::kUncompressed, clock, plenty());
        ASSERT_TRUE(w.SetPath(path.string()));
        EXPECT_EQ(w.WritePicture(nullptr), kMediaFailed);
        const MediaPicture pa = a.media(), pb = b.media();
        ASSERT_EQ(w.Open(&pa, SoundFileFormat{}, 10, 7500, c.options, c.raw), kMediaOk);
        const int height = (c.options & kAviExpand640) ? 480 : 240;
        ASSERT_EQ(w.WritePicture(&pa), kMediaOk);  // slot 0
        clock.advance(milliseconds(50));
        ASSERT_EQ(w.WritePicture(&pb), kMediaOk);  // slot 0 again: dropped
        clock.advance(milliseconds(450));
        // Sound 500 ms after the first picture, nothing written before: 4000 samples of gap first.
        const std::vector<uint8_t> sound(800, 0x42);
        ASSERT_EQ(w.WriteSound(sound.data(), int(sound.size())), kMediaOk);
        clock.advance(milliseconds(220));
        ASSERT_EQ(w.WritePicture(&pb), kMediaOk);  // slot 7: slots 1-6 stay empty
        w.Close();

        const std::string p = probe(path);
        const std::vector<std::string> wanted = {"codec_name=rawvideo",
                                                 "pix_fmt=bgr24",
                                                 "width=640",
                                                 "height=" + std::to_string(height),
                                                 "r_frame_rate=10/1",
                                                 "nb_frames=8",
                                                 "codec_name=pcm_mulaw",
                                                 "sample_rate=8000",
                                                 "channels=1"};
        for (const auto& want : wanted) EXPECT_NE(p.find(want), std::string::npos) << want << "\n" << p;
        const uint8_t gap = c.raw ? 0 : LinearToMuLaw(128);
        std::string want_sound(4000, char(gap));
        want_sound.append(800, char(0x42));
        EXPECT_EQ(sound_of(path), want_sound);

        // What each picture becomes in the movie.
        auto expected = [&](const Picture& pic) {
            std::vector<uint8_t> rows;
            for (int y = 0; y < height; ++y) {
                const int from = height == pic.height ? y : y / 2;
                rows.insert(rows.end(), pic.rows.begin() + long(from) * 640 * 3,
                            pic.rows.begin() + long(from + 1) * 640 * 3);
            }
            return top_down(rows.data(), 640, height);
        };
        const auto f = frames(path, 640, height);
        ASSERT_GE(f.size(), 2u);
        if (!(c.options & kAviShowTime)) {
            EXPECT_EQ(f.front(), expected(a));
            EXPECT_EQ(f.back(), expected(b));
            continue;
        }
        // The stamp: black pixels inside its box (23 cells of 12 pixels from
        // the right, 16 rows ending 2 above the bottom), nothing changed outside.
        const std::string want = expected(a);
        bool black = false;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 640; ++x) {
                const size_t at = (size_t(y) * 640 + size_t(x)) * 3;
                const bool inside = x >= 640 - 23 * 12 && y >= height - 18 && y < height - 2;
                const bool same = f.front().compare(at, 3, want, at, 3) == 0;
                if (!inside) {
                    ASSERT_TRUE(same) << x << "," << y;
                }
                if (inside && f.front().compare(at, 3, std::string(3, '\0')) == 0) black = true;
            }
        EXPECT_TRUE(black);
    }
}

TEST(SoundPortMovieWriter, RefusalsAndSizeRules) {
    platform::testing::TempDir dir;
    const Picture a(320, 240, 3);
    const MediaPicture pa = a.media();
    FakeClock clock;
    // Compressors named but not installed: no movie, no file.
    for (int type : {MovieFileWriter::kIndeo, MovieFileWriter::kMpeg4}) {
        MovieFileWriter w(type, clock, plenty());
        const fs::path path = dir.path() / ("t" + std::to_string(type) + ".avi");
        ASSERT_TRUE(w.SetPath(path.string()));
        EXPECT_EQ(w.Open(&pa, SoundFileFormat{}, 10, 7500, 0, 0), kMediaLibraryError);
        EXPECT_FALSE(fs::exists(path));
    }
    // The MPEG-4 compressor's saved state: its bytes 8 to 15 are the double 3000.
    const auto state = MovieFileWriter::Mpeg4CodecState();
    double rate = 0;
    std::memcpy(&rate, &state[8], 8);
    EXPECT_EQ(rate, 3000.0);
    EXPECT_EQ(platform::endian::load_le32(&state[16]), 75u);
    for (const std::string& bad : {dir.path().string() + "/", dir.path().string() + "\\"}) {
        MovieFileWriter w(0, clock, plenty());
        ASSERT_TRUE(w.SetPath(bad));
        EXPECT_EQ(w.Open(&pa, SoundFileFormat{}, 10, 7500, 0, 0), kMediaFailed) << bad;
    }
    // One folder level is made.
    {
        MovieFileWriter w(0, clock, plenty());
        ASSERT_TRUE(w.SetPath((dir.path() / "new" / "m.avi").string()));
        EXPECT_EQ(w.Open(&pa, SoundFileFormat{}, 10, 7500, 0, 0), kMediaOk);
        const Picture other(640, 480, 0);
        const MediaPicture po = other.media();
        EXPECT_EQ(w.WritePicture(&po), kMediaFailed);  // another size
    }
    struct Case {
        std::optional<uint64_t> free;
        int want;
    };
    for (const Case c :
         {Case{104857600, kMediaDiskFull}, Case{104857601, kMediaOk}, Case{std::nullopt, kMediaFailed}}) {
        MovieFileWriter w(0, clock, [&](const fs::path&) { return c.free; });
        ASSERT_TRUE(w.SetPath((dir.path() / "space.avi").string()));
        ASSERT_EQ(w.Open(&pa, SoundFileFormat{}, 10, 7500, 0, 0), kMediaOk);
        EXPECT_EQ(w.WritePicture(&pa), c.want);
    }
    // Forty days without a picture at 30 a second: the index for the slots
    // alone would pass 2 GB, and so would the sound's silence; nothing is written.
    MovieFileWriter w(0, clock, plenty());
    ASSERT_TRUE(w.SetPath((dir.path() / "big.avi").string()));
    ASSERT_EQ(w.Open(&pa, SoundFileFormat{}, 30, 7500, 0, 1), kMediaOk);
    ASSERT_EQ(w.WritePicture(&pa), kMediaOk);
    clock.advance(std::chrono::hours(24 * 40));
    const uint8_t s[8] = {};
    EXPECT_EQ(w.WriteSound(s, 8), kMediaTooLarge);
    EXPECT_EQ(w.WritePicture(&pa), kMediaTooLarge);
    w.Close();
    EXPECT_LT(fs::file_size(dir.path() / "big.avi"), 1u << 20);
}

// ---- the image session alone ----

TEST(SoundPortImageSession, FailuresArePostedOnceAndStopReleasesAWaitingWorker) {
    camsim::ServerProfile p;
    p.family = camsim::Family::Classic;
    p.address = "127.0.0.2";
    p.firmware = "2.00";
    auto server = std::make_unique<camsim::CameraServer>(p);
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    const std::string target = server->address() + ":" + std::to_string(server->port());
    std::vector<uint8_t> buffer(kPictureBufferBytes);
    PictureRecord picture{buffer.data(), buffer.size()};

    struct Case {
        camsim::FaultKind kind;
        const char* match;
        int status;
        const char* text;
        intptr_t posted;
    };
    const Case cases[] = {
        {camsim::FaultKind::HttpStatus, "/-qvhttp-01-/GetLiveImage", 404, "",
         qvaudioErrorServerNoAudioSupport},
        {camsim::FaultKind::HttpStatus, "/-qvhttp-01-/GetLiveImage", 401, "", qvaudioErrorNeedAuth},
        {camsim::FaultKind::BodyText, "/-qvhttp-01-/OpenCameraServer", 0, "", qvaudioErrorServer},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.match) + " " + std::to_string(k.status));
        camsim::Fault f;
        f.kind = k.kind;
        f.match = k.match;
        f.param = k.status;
        f.text = k.text;
        server->injectFault(f);
        platform::thread::HeadlessDispatcher d;
        std::vector<std::pair<uint32_t, intptr_t>> got;
        d.attach([&](const platform::thread::Message& m) { got.push_back({m.message, intptr_t(m.wparam)}); });
        WaitableEvent consumed;
        CameraServerImageSession s(&d, &consumed, &picture);
        s.Initialize();
        s.SetCredentials("admin", "admin");
        s.SetTarget(target);
        s.Start();
        ASSERT_TRUE(d.pump(std::chrono::seconds(30), [&] { return !got.empty(); }));
        s.Stop();
        d.dispatch_all();
        EXPECT_EQ(got, (std::vector<std::pair<uint32_t, intptr_t>>{{WM_SP_PICTURE_FAILED, k.posted}}));
        d.detach();
    }

    // A picture nobody takes: Stop releases the worker, then the camera's
    // session is closed with the reply that opened it.
    server->observation().clear();
    platform::thread::HeadlessDispatcher d;
    int pictures = 0;
    d.attach([&](const platform::thread::Message& m) { pictures += m.message == WM_SP_PICTURE; });
    WaitableEvent consumed;
    CameraServerImageSession s(&d, &consumed, &picture);
    s.Initialize();
    s.SetCredentials("admin", "admin");
    s.SetTarget(target);
    s.Start();
    ASSERT_TRUE(d.pump(std::chrono::seconds(30), [&] { return pictures > 0; }));
    EXPECT_EQ(s.Url(), "http://" + target + "/-qvhttp-01-/GetLiveImage?" + s.SessionReply());
    s.Stop();
    const auto requests = server->observation().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target, "/-qvhttp-01-/CloseCameraServer?" + s.SessionReply());
    d.detach();
}

// ---- the control against the camera simulator ----

class SoundPortMovies : public ::testing::Test {
  protected:
    platform::testing::ScopedEnv audio_{"SOUNDPORT_AUDIO", "null"};
    platform::testing::TempDir dir_;
    fs::path sound_file_;  // the camera's sound when set, else its tone

    // Twenty seconds of mu-law noise: no stretch of it repeats, and its zero
    // bytes are loud samples, not gaps. Its zeros are 0xFF (0x7F, the
    // negative zero, comes back as 0xFF once decoded and coded again).
    void UseNoise() {
        sound_file_ = dir_.path() / "noise.ul";
        std::mt19937 random(7);
        std::uniform_int_distribution<int> sample(-32768, 32767);
        std::string bytes(8000 * 20, '\0');
        for (char& b : bytes) {
            const uint8_t code = LinearToMuLaw(int16_t(sample(random)));
            b = char(code == 0x7F ? 0xFF : code);
        }
        std::ofstream(sound_file_, std::ios::binary) << bytes;
    }

    std::unique_ptr<camsim::CameraServer> Start(std::vector<camsim::ImageSize> sizes = {{640, 480}},
                                                bool grey = false) {
        camsim::ServerProfile p;
        p.family = camsim::Family::Classic;
        p.address = "127.0.0.2";
        p.audio = true;
        p.firmware = "2.00";
        p.imageSizes = std::move(sizes);
        p.cameras[0].sizeCode = 0;
        if (grey) p.cameras[0].jpegForm.sampling = camsim::JpegForm::Sampling::Grey;
        if (!sound_file_.empty()) p.audioFile = sound_file_.string();
        auto s = std::make_unique<camsim::CameraServer>(std::move(p));
        s->observation().setPayloadLogging(true);
        std::string error;
        EXPECT_TRUE(s->start(error)) << error;
        return s;
    }
    static void Receive(Control& c, const camsim::CameraServer& s) {
        c.put_text(kDispHost, s.address());
        ASSERT_EQ(c.put(kDispPort, Variant::of_i32(s.port())), platform::component::kOk);
        c.put_text(kDispUser, "admin");
        c.put_text(kDispPasswd, "admin");
        ASSERT_TRUE(c.call(kDispStartReceivingSound));
        ASSERT_TRUE(c.wait_sessions(1));
        ASSERT_EQ(c.rec.sessions()[0][0], qvaudioNoticeSessionStartReceiving);
    }
    static bool SaveAsAvi(Control& c, const fs::path& path, int type, int rate, int quality, int sec) {
        return c.call(
            kDispSaveAsAviWithVideo,
            {Variant::of_text(platform::text::utf8_to_utf16(path.string())), Variant::of_i32(type),
             Variant::of_i16(int16_t(rate)), Variant::of_i16(int16_t(quality)), Variant::of_i32(sec)});
    }
    // The NoticeAviFinished {exit code, err} once it has come.
    static std::vector<int64_t> AwaitAvi(Control& c) {
        std::vector<int64_t> got;
        EXPECT_TRUE(c.pump_until([&] {
            for (const auto& e : c.rec.events)
                if (e[0] == kEventNoticeAviFinished) return got = {e[1], e[3]}, true;
            return false;
        }));
        return got;
    }
};

TEST_F(SoundPortMovies, PicturesAndSoundOfTheCameraMakeAMovie) {
    NVR_REQUIRE_TOOL("ffprobe", "ffmpeg");
    UseNoise();
    auto server = Start();
    Control c;
    ASSERT_EQ(c.put(kDispMode, Variant::of_i32(-1)), platform::component::kOk);  // gaps as zero bytes
    const fs::path out = dir_.path() / "out.avi";
    EXPECT_FALSE(SaveAsAvi(c, out, 0, 10, 75, 5));
    EXPECT_EQ(c.error(), qvaudioErrorSessionClosed);
    Receive(c, *server);
    struct Bad {
        int type, rate, quality, sec;
    };
    for (const Bad b :
         {Bad{3, 10, 75, 5}, Bad{0, 31, 75, 5}, Bad{0, 0, 75, 5}, Bad{0, 10, 100, 5}, Bad{0, 10, 75, 0}}) {
        EXPECT_FALSE(SaveAsAvi(c, out, b.type, b.rate, b.quality, b.sec));
        EXPECT_EQ(c.error(), qvaudioErrorSetting);
    }
    const int64_t started_ms =
        std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(SaveAsAvi(c, out, 0, 10, 75, 5));
    EXPECT_EQ(AwaitAvi(c), (std::vector<int64_t>{0, 0}));
    const int64_t ended_ms =
        std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    int64_t first_ms = 0;
    for (const auto& r : server->observation().requests())
        if (r.target.find("/-qvhttp-01-/GetLiveImage?") == 0 && first_ms == 0) first_ms = r.timeMs;
    ASSERT_NE(first_ms, 0);

    const std::string p = probe(out);
    for (const char* want : {"codec_name=rawvideo", "pix_fmt=bgr24", "width=640", "height=480",
                             "r_frame_rate=10/1", "codec_name=pcm_mulaw", "sample_rate=8000", "channels=1"})
        EXPECT_NE(p.find(want), std::string::npos) << want << "\n" << p;
    const size_t at = p.find("nb_frames=");
    ASSERT_NE(at, std::string::npos);
    const int slots = std::stoi(p.substr(at + 10));
    // About 50 slots of 100 ms: the five seconds run from the call, the movie from its first
    // picture. None past the time the movie ran from the first picture's request; at most a
    // second short of the time from that request to the call's end, for the first picture's
    // reply and decoding and the last picture before the end (the image session's start,
    // which a busy machine can make longer, comes before the request).
    const int64_t from_request = (started_ms + 5000 - first_ms) / 100;
    EXPECT_GE(slots, std::min<int64_t>(40, from_request - 10)) << from_request;
    EXPECT_LE(slots, (ended_ms - first_ms) / 100 + 1);

    // Every picture in the movie is TalJPEG4's decode of one the camera served.
    std::map<std::string, bool> served;
    std::vector<uint8_t> buffer(kPictureBufferBytes);
    for (const auto& f : server->observation().frames()) {
        if (f.kind != camsim::MediaKind::Jpeg) continue;
        const auto jpeg = server->observation().pictureBytes(f.sequence);
        PictureRecord r{buffer.data(), buffer.size()};
        if (jpeg.empty() || DecodeJpegToDib(jpeg.data(), jpeg.size(), &r) != DecodeResult::kDecoded) continue;
        served[top_down(buffer.data() + 40, 640, 480)] = true;
    }
    const auto movie = frames(out, 640, 480);
    EXPECT_GE(movie.size(), 10u);
    for (size_t k = 0; k < movie.size(); ++k) EXPECT_TRUE(served.count(movie[k])) << "frame " << k;

    // The sound track: what the camera sent from the movie's start on, none
    // of it lost, repeated or altered, with the clock's gaps as zero bytes.
    const std::string track = sound_of(out);
    EXPECT_GE(track.size(), 8000u * 4);
    std::vector<uint8_t> payload;
    for (const auto& r : server->observation().requests()) {
        auto bytes = server->observation().soundPayload(r.connection);
        if (bytes.size() > payload.size()) payload = std::move(bytes);
    }
    size_t sound = 0;
    EXPECT_EQ(testing::SoundTrackFault(track, payload, &sound), "");
    EXPECT_GT(sound, 8000u);
}

TEST_F(SoundPortMovies, CameraSizesCodecTypesAndGreyPictures) {
    NVR_REQUIRE_TOOL("ffprobe");
    struct Case {
        std::vector<camsim::ImageSize> sizes;
        bool grey;
        int type;
        int16_t options;
        std::vector<int64_t> finished;
        const char* size;   // the movie's, when one is made
        int truncated = 0;  // the first pictures without their end marker
    };
    const Case cases[] = {
        {{{640, 240}}, false, 0, kAviExpand640, {0, 0}, "height=480"},
        {{{640, 240}}, false, 0, 0, {0, 0}, "height=240"},
        {{{320, 240}}, true, 0, 0, {0, 0}, "width=320"},
        {{{320, 240}}, false, 0, 0, {0, 0}, "width=320", 3},  // skipped: the movie starts at the first good
                                                              // one
        {{{320, 240}}, false, 1, 0, {-1, qvaudioErrorCodec}, nullptr},
        {{{320, 240}}, false, 2, 0, {-1, qvaudioErrorCodec}, nullptr},
        {{{1280, 960}}, false, 0, 0, {-1, qvaudioErrorCodec}, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.sizes[0].width) + "x" + std::to_string(k.sizes[0].height) + " type " +
                     std::to_string(k.type) + (k.grey ? " grey" : ""));
        auto server = Start(k.sizes, k.grey);
        if (k.truncated) {
            camsim::Fault f;
            f.kind = camsim::FaultKind::JpegTruncated;
            f.match = "/-qvhttp-01-/GetLiveImage";
            f.count = k.truncated;
            server->injectFault(f);
        }
        Control c;
        ASSERT_EQ(c.put(kDispAviOption, Variant::of_i16(k.options)), platform::component::kOk);
        Receive(c, *server);
        const fs::path out = dir_.path() / "m.avi";
        // Long enough for the first picture on a busy machine; a failing
        // movie ends at that picture.
        ASSERT_TRUE(SaveAsAvi(c, out, k.type, 10, 75, 2));
        EXPECT_EQ(AwaitAvi(c), k.finished);
        if (!k.size) continue;
        const std::string p = probe(out);
        EXPECT_NE(p.find(k.size), std::string::npos) << p;
        EXPECT_NE(p.find("pix_fmt=bgr24"), std::string::npos) << p;
        EXPECT_EQ(server->pendingFaults(), 0u);
    }
}

TEST_F(SoundPortMovies, PicturesAreAskedForAtMostAtTheRate) {
    auto server = Start({{320, 240}});
    Control c;
    Receive(c, *server);
    ASSERT_TRUE(SaveAsAvi(c, dir_.path() / "fast.avi", 0, 30, 75, 2));
    EXPECT_EQ(AwaitAvi(c), (std::vector<int64_t>{0, 0}));
    std::vector<int64_t> times;
    for (const auto& r : server->observation().requests())
        if (r.target.find("/-qvhttp-01-/GetLiveImage?") == 0) times.push_back(r.timeMs);
    // The loop keeps 32 ms from request to request; the log's time is taken
    // when the server's thread reads a request, which on a busy machine can
    // come late by tens of milliseconds, bringing that entry close to the
    // next one. So: the whole run at 32 ms a request (the first and the last
    // entry's shift allowed), and never three requests within one interval
    // (two intervals apart, 64 ms, less one entry read late by up to 32 ms);
    // a loop that did not wait would send them back to back.
    ASSERT_GE(times.size(), 10u);
    EXPECT_GE(times.back() - times.front(), 32 * int64_t(times.size() - 1) - 4);
    for (size_t k = 2; k < times.size(); ++k) EXPECT_GE(times[k] - times[k - 2], 32) << k;
    // The camera's session is closed with the reply that opened it.
    const auto requests = server->observation().requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const camsim::RequestRecord& r) {
        return r.target.find("/-qvhttp-01-/CloseCameraServer?connection_id=") == 0;
    }));
}

}  // namespace
}  // namespace soundport
