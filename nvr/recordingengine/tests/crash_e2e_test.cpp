// End to end: CaptureDaemon records two simulated cameras (one with sound),
// is killed with SIGKILL between two index flushes and started again on the
// same data folder. The start-up repair must leave files ffmpeg reads without
// an error, holding every frame and every sound block flushed before the kill,
// and the frames of each camera must be an unbroken run of what its camera
// sent; recording then goes on in new files.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "audio_rig.h"
#include "deploy/testing/camera_config.h"
#include "engine_process.h"
#include "nvr/lib/recording/container/hnv_container.h"
#include "sim/media.h"
#include "sim/observe.h"
#include "sim/simulator.h"
#include "temp_root.h"

using namespace std::chrono_literals;

#ifndef CAPTURE_DAEMON_BIN
#error "CAPTURE_DAEMON_BIN must name the program under test"
#endif

namespace {

// One schedule 00:00-24:00 recording at `fps` (with sound when asked) on every weekday.
NvrDay* every_day(uint64_t id, double fps, bool sound) {
    NvrSchedule sched = nvr::e2e::all_day(fps);
    sched.base.audio = sound ? 1 : 0;
    return nvr::e2e::every_day(id, sched);
}

// The files of a folder whose names match `pattern`, sorted by name.
std::vector<std::string> names_in(const std::filesystem::path& dir, const std::string& pattern) {
    std::vector<std::string> out;
    std::error_code ec;
    const std::regex re(pattern);
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (std::regex_match(it->path().filename().string(), re)) out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string hex16(uint64_t id) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(id));
    return buf;
}

// A stored frame back as the camera sent it: the AVI data file keeps a
// 20-byte APP0 prefix in place of the start-of-image marker and pads with
// 0xFF to a multiple of 16 bytes after the end-of-image marker.
std::vector<uint8_t> sent_form(const std::vector<uint8_t>& stored) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    if (stored.size() < 22) return {};
    out.insert(out.end(), stored.begin() + 20, stored.end());
    while (out.size() > 4 && out.back() == 0xFF) out.pop_back();
    return out;
}

// SHA-256 of every video sample an index lists, in track order; empty with
// `error` set when the index cannot be read.
std::vector<std::string> frame_hashes(const std::string& index_path, std::string& error) {
    std::vector<std::string> out;
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open(index_path.c_str(), HNV_ACCESS_READ, &err));
    if (!idx) {
        error = index_path + ": " + hnv_strerror_utf8(err);
        return out;
    }
    hnvtrack* video = idx->first;
    while (video != nullptr && video->media_type != HNV_VIDE) video = video->next;
    if (video == nullptr) return out;
    const uint32_t total = hnvtrack_sample_count(video);
    if (total == 0) return out;
    if (!hnvtrack_seek_time(idx.get(), video, 0, &err)) {
        error = index_path + ": seek: " + hnv_strerror_utf8(err);
        return out;
    }
    while (out.size() < total) {
        hnvsample** batch = nullptr;
        uint32_t count = 32;
        if (hnvtrack_read_samples(idx.get(), video, 0, &batch, &count, &err) != 0 || count == 0) {
            error = index_path + ": read: " + hnv_strerror_utf8(err);
            break;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (hnv_sample_load(batch[i], &err) != 0) {
                error = index_path + ": load: " + hnv_strerror_utf8(err);
                break;
            }
            const std::vector<uint8_t> stored(batch[i]->data.begin(), batch[i]->data.end() - 1);
            const std::vector<uint8_t> sent = sent_form(stored);
            out.push_back(camsim::sha256_hex(sent.data(), sent.size()));
        }
        hnv_free_samples(batch, count, true);
        if (!error.empty() || count < 32) break;
    }
    if (out.size() != total && error.empty()) error = index_path + ": read " + std::to_string(out.size()) +
                                                      " of " + std::to_string(total) + " samples";
    return out;
}

// The number of samples the video track of an index lists (-1: unreadable).
int64_t listed_frames(const std::string& index_path) {
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open(index_path.c_str(), HNV_ACCESS_READ, &err));
    if (!idx) return -1;
    for (hnvtrack* t = idx->first; t != nullptr; t = t->next)
        if (t->media_type == HNV_VIDE) return hnvtrack_sample_count(t);
    return 0;
}

// The time of the last picture an index lists (milliseconds since 1970):
// its start (the first time-stamp text) and the last video sample's offset.
// -1 when the index cannot be read or lists no picture.
int64_t last_frame_ms(const std::string& index_path) {
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open(index_path.c_str(), HNV_ACCESS_READ, &err));
    if (!idx) return -1;
    hnvtrack* video = idx->first;
    while (video != nullptr && video->media_type != HNV_VIDE) video = video->next;
    if (video == nullptr || hnvtrack_sample_count(video) == 0 || !hnvtrack_seek_time(idx.get(), video, 0, &err))
        return -1;
    int64_t last = -1;
    for (;;) {
        hnvsample** batch = nullptr;
        uint32_t count = 64;
        if (hnvtrack_read_samples(idx.get(), video, 0, &batch, &count, &err) != 0 || count == 0) break;
        last = int64_t(batch[count - 1]->time);
        hnv_free_samples(batch, count, true);
        if (count < 64) break;
    }
    return last < 0 ? -1 : idx->start_time * 1000 + idx->start_ms + last;
}

// The end of a final name "..._<yyyymmdd>_<hhmmss>_<yyyymmdd>_<hhmmss>.ext" in
// seconds since 1970 (UTC), or -1.
int64_t name_end_second(const std::string& name) {
    static const std::regex re(".*_\\d{8}_\\d{6}_(\\d{4})(\\d{2})(\\d{2})_(\\d{2})(\\d{2})(\\d{2})\\.[a-z0-9]+");
    std::smatch m;
    if (!std::regex_match(name, m, re)) return -1;
    struct tm t {};
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    return int64_t(timegm(&t));
}

// The display box of each track of a clip as its 'tkhd' holds it (x, y,
// width, height: the integer halves at body offsets 64, 68, 76, 80), read
// box by box from the file; empty when the file is not a movie.
std::vector<std::array<int, 4>> clip_boxes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
               uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
    };
    auto be16 = [&](size_t at) { return int(uint32_t(uint8_t(b[at])) << 8 | uint8_t(b[at + 1])); };
    // The child boxes of the box body [from, to) with the given type.
    auto children = [&](size_t from, size_t to, const char* type) {
        std::vector<std::pair<size_t, size_t>> out;  // body start, body end
        for (size_t at = from; at + 8 <= to;) {
            const uint32_t size = be32(at);
            if (size < 8 || at + size > to) break;
            if (b.compare(at + 4, 4, type) == 0) out.emplace_back(at + 8, at + size);
            at += size;
        }
        return out;
    };
    std::vector<std::array<int, 4>> out;
    for (const auto& [moov, moov_end] : children(0, b.size(), "moov"))
        for (const auto& [trak, trak_end] : children(moov, moov_end, "trak"))
            for (const auto& [tkhd, tkhd_end] : children(trak, trak_end, "tkhd"))
                if (tkhd + 82 <= tkhd_end)
                    out.push_back({be16(tkhd + 64), be16(tkhd + 68), be16(tkhd + 76), be16(tkhd + 80)});
    return out;
}

std::vector<uint8_t> clip_sound(const std::string& path) {
    audiorig::ClipPtr clip = audiorig::open_read_only(path);
    if (!clip) return {};
    return audiorig::sound_of(clip.get());
}

struct SimCamera {
    uint64_t id = 0;
    bool sound = false;
    std::string address;
};

class CrashE2eTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        if (rerig::have_tool("ffmpeg") && rerig::have_tool("ffprobe")) return;
        if (rerig::in_ci()) FAIL() << "ffmpeg and ffprobe are required in CI";
        GTEST_SKIP() << "ffmpeg/ffprobe missing (install ffmpeg)";
    }

    // conf/cameras.cfg naming one camera on each simulated server, all on drive D.
    void write_configuration() {
        NvrDocumentPtr doc = nvr::e2e::cameras_document();
        for (size_t i = 0; i < cams_.size(); ++i) {
            const uint16_t port = sim_.server(i).port();
            nvr::e2e::add_server(*doc, nvr::e2e::server_type(camsim::Family::Classic), cams_[i].address,
                                 port);
            nvr::e2e::add_camera(*doc, cams_[i].id, 0, cams_[i].address, port, i == 0 ? u"Gate" : u"Yard",
                                 every_day(cams_[i].id, 5.0, cams_[i].sound));
        }
        ASSERT_EQ(nvr::e2e::write_cameras_cfg(*doc, daz() / "conf"), "");
    }

    std::unique_ptr<EngineProcess> start_engine(const std::string& run) {
        const std::filesystem::path out = root_ / run;
        std::filesystem::create_directories(out);
        return std::make_unique<EngineProcess>(
            std::vector<std::string>{CAPTURE_DAEMON_BIN, "-r", "-l5"},
            std::vector<std::string>{"DAZ_ROOT=" + daz().string(), "HALVI_REGISTRY=" + (root_ / "registry").string()},
            out);
    }

    std::string standby(const std::string& kind, uint64_t id) const {
        const auto n = names_in(videos_, "NVR_STANDBY_" + kind + "_" + hex16(id) + "_.*");
        return n.size() == 1 ? (videos_ / n[0]).string() : std::string();
    }

    // Frame hashes the simulator sent for camera `i`, in order, per image connection.
    std::map<uint64_t, std::vector<std::string>> sent_frames(size_t i) {
        std::map<uint64_t, std::vector<std::string>> out;
        for (const auto& f : sim_.server(i).observation().frames())
            if (f.kind == camsim::MediaKind::Jpeg && f.camera == 1) out[f.connection].push_back(f.sha256);
        return out;
    }

    std::string logs() const {
        std::string out;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(daz() / "logs", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::string text = slurp(it->path());
            out += it->path().filename().string() + ":\n" +
                   (text.size() > 20000 ? text.substr(text.size() - 20000) : text);
        }
        return out;
    }

    camsim::Simulator sim_;
    std::vector<SimCamera> cams_;
    std::filesystem::path videos_;
};

TEST_F(CrashE2eTest, KilledBetweenFlushesRepairsEveryFlushedFrameAndRecordsOnAfterRestart) {
    // The kill moment: after the first or second flush of the first camera's
    // index, somewhere before the next one (flushes are 7 s of frames apart).
    std::random_device rd;
    const uint32_t seed = std::getenv("CRASH_E2E_SEED") ? uint32_t(std::atoll(std::getenv("CRASH_E2E_SEED"))) : rd();
    std::mt19937 rng(seed);
    const int flushes_before_kill = 1 + int(rng() % 2);
    const auto kill_after = std::chrono::milliseconds(1000 + rng() % 4500);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": kill " + std::to_string(kill_after.count()) +
                 " ms after flush " + std::to_string(flushes_before_kill));

    cams_ = {{0x7F00000700000001ull, false, "127.0.0.7"}, {0x7F00000800000001ull, true, "127.0.0.8"}};
    std::vector<camsim::ServerProfile> profiles;
    for (const SimCamera& c : cams_) {
        camsim::ServerProfile p;
        p.family = camsim::Family::Classic;
        p.address = c.address;
        p.audio = c.sound;
        profiles.push_back(p);
    }
    std::string error;
    ASSERT_TRUE(sim_.start(profiles, error)) << error;
    const std::filesystem::path disk = daz() / "drives" / "D";
    std::filesystem::create_directories(disk);
    videos_ = disk / "Pelorin-DAZ" / "videofiles";
    write_configuration();

    // ---- First run: record, then SIGKILL between two flushes of camera 0.
    auto engine = start_engine("run1");
    ASSERT_TRUE(engine->started());
    int64_t last_count = 0;
    int seen_flushes = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string index = standby("INDEX", cams_[0].id);
            if (index.empty()) return false;
            const int64_t n = listed_frames(index);
            if (n > last_count) {
                last_count = n;
                ++seen_flushes;
            }
            return seen_flushes >= flushes_before_kill;
        },
        60s))
        << engine->err() << logs();
    // The other camera has flushed at least once too.
    ASSERT_TRUE(wait_until([&] {
        const std::string index = standby("INDEX", cams_[1].id);
        return !index.empty() && listed_frames(index) > 0;
    }))
        << logs();
    std::this_thread::sleep_for(kill_after);
    // Killed with frames written after the last flush: camera 0's data file grows twice (a
    // whole frame) after the index was last seen to change. A loaded machine can leave the
    // engine nothing written in the sleep.
    int64_t seen_count = -1;
    uintmax_t size_then = 0;
    int growths = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string index = standby("INDEX", cams_[0].id);
            const std::string media = standby("MEDIA", cams_[0].id);
            std::error_code ec;
            const uintmax_t size = media.empty() ? 0 : std::filesystem::file_size(media, ec);
            if (index.empty() || media.empty() || ec) return false;
            const int64_t n = listed_frames(index);
            if (n != seen_count) {
                seen_count = n;
                size_then = size;
                growths = 0;
            } else if (size > size_then) {
                size_then = size;
                ++growths;
            }
            return growths >= 2;
        },
        60s))
        << engine->err() << logs();
    engine->signal(SIGKILL);
    ASSERT_EQ(engine->wait_exit(30s), -1) << "the engine ended by itself";
    engine.reset();

    // What the dead engine had flushed: the standby indexes as a reader sees them.
    struct Flushed {
        std::string stem;
        std::vector<std::string> frames;
        std::vector<uint8_t> sound;
    };
    std::vector<Flushed> flushed(cams_.size());
    const std::set<std::string> finals_before(
        [&] {
            const auto v = names_in(videos_, "NVR_INDEX_.*\\.mov");
            return std::set<std::string>(v.begin(), v.end());
        }());
    for (size_t i = 0; i < cams_.size(); ++i) {
        const std::string index = standby("INDEX", cams_[i].id);
        ASSERT_FALSE(index.empty()) << "camera " << i << " left no standby set";
        flushed[i].stem = index.substr(index.find("NVR_STANDBY_INDEX_") + 18);
        flushed[i].frames = frame_hashes(index, error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_FALSE(flushed[i].frames.empty());
        if (cams_[i].sound) {
            const std::string clip = standby("AUDIO", cams_[i].id);
            ASSERT_FALSE(clip.empty()) << "no standby clip";
            flushed[i].sound = clip_sound(clip);
        }
    }
    ASSERT_FALSE(flushed[1].sound.empty()) << "no sound flushed before the kill";

    // ---- Second run on the same data folder: repair at start, then recording goes on.
    const size_t connections_before = sent_frames(0).size() + sent_frames(1).size();
    engine = start_engine("run2");
    ASSERT_TRUE(engine->started());
    // Repaired: the earlier run's standby and repair names are gone.
    ASSERT_TRUE(wait_until(
        [&] {
            for (const Flushed& f : flushed)
                for (const char* kind : {"MEDIA_", "INDEX_", "AUDIO_"})
                    if (!names_in(videos_, "(REPAIR_)?NVR_STANDBY_" + std::string(kind) + f.stem.substr(0, f.stem.size() - 4) + ".*")
                             .empty())
                        return false;
            return true;
        },
        60s))
        << engine->err() << logs();
    std::vector<std::string> repaired_index;
    for (const std::string& n : names_in(videos_, "NVR_INDEX_.*\\.mov"))
        if (!finals_before.count(n)) repaired_index.push_back(n);
    // New frames land in new standby sets of both cameras.
    ASSERT_TRUE(wait_until(
        [&] {
            for (const SimCamera& c : cams_) {
                const std::string index = standby("INDEX", c.id);
                if (index.empty() || listed_frames(index) < 3) return false;
            }
            return true;
        },
        60s))
        << engine->err() << logs();
    EXPECT_GT(sent_frames(0).size() + sent_frames(1).size(), connections_before);
    engine->signal(SIGTERM);
    ASSERT_EQ(engine->wait_exit(120s), 0) << engine->err() << logs();

    // ---- The repaired sets.
    for (size_t i = 0; i < cams_.size(); ++i) {
        SCOPED_TRACE("camera " + std::to_string(i));
        const std::string id = hex16(cams_[i].id);
        std::vector<std::string> mine;
        for (const std::string& n : repaired_index)
            if (n.rfind("NVR_INDEX_" + id, 0) == 0) mine.push_back(n);
        ASSERT_EQ(mine.size(), 1u) << "repaired sets of the camera";
        const std::string index = (videos_ / mine[0]).string();
        const std::string stem = mine[0].substr(10, mine[0].size() - 14);
        const std::string media = (videos_ / ("NVR_MEDIA_" + stem + ".avi")).string();
        ASSERT_TRUE(std::filesystem::exists(media));

        // ffmpeg reads the repaired AVI (through its idx1) without an error.
        int st = 0;
        const std::string errors = rerig::run("ffmpeg -v error -i '" + media + "' -f null - 2>&1", &st);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(errors, "");
        const std::vector<std::string> frames = frame_hashes(index, error);
        ASSERT_TRUE(error.empty()) << error;
        const std::string count = rerig::run(
            "ffprobe -v error -enable_drefs 1 -select_streams v:0 -count_frames -show_entries "
            "stream=nb_read_frames -of csv=p=0 '" + index + "'",
            &st);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(std::atoll(count.c_str()), int64_t(frames.size()));
        EXPECT_EQ(rerig::decoded_md5s("-i '" + media + "'").size(), frames.size());

        std::printf("camera %zu: %zu frames flushed before the kill, %zu repaired\n", i, flushed[i].frames.size(),
                    frames.size());
        // The camera numbers and stamps its frames: no two are alike, so the run check below means something.
        EXPECT_EQ(std::set<std::string>(frames.begin(), frames.end()).size(), frames.size());
        // Every flushed frame is there, in order, at the start.
        ASSERT_GE(frames.size(), flushed[i].frames.size());
        EXPECT_TRUE(std::equal(flushed[i].frames.begin(), flushed[i].frames.end(), frames.begin()))
            << "the flushed frames are not the repaired set's first frames";
        // Camera 0 was killed between two flushes with frames written after the last one.
        if (i == 0) {
            EXPECT_GT(frames.size(), flushed[i].frames.size()) << "no frame after the last flush";
        }

        // An unbroken run of what the camera sent on one connection, from its first frame.
        const auto sent = sent_frames(i);
        bool found = false;
        for (const auto& [connection, hashes] : sent) {
            const auto at = std::find(hashes.begin(), hashes.end(), frames.front());
            if (at == hashes.end()) continue;
            found = true;
            EXPECT_EQ(at, hashes.begin()) << "the set starts with frame " << (at - hashes.begin())
                                          << " of connection " << connection;
            ASSERT_LE(frames.size(), size_t(hashes.end() - at));
            for (size_t k = 0; k < frames.size(); ++k)
                ASSERT_EQ(frames[k], at[k]) << "frame " << k << " of the set is not the next one sent";
        }
        EXPECT_TRUE(found) << "the first stored frame was never sent";

        // Sound: the clip up to its last flush, and ffmpeg reads it.
        const auto clips = names_in(videos_, "SOUNDPORT_" + stem + "\\.mov");
        if (!cams_[i].sound) {
            EXPECT_TRUE(clips.empty());
            continue;
        }
        ASSERT_EQ(clips.size(), 1u) << "no repaired clip";
        const std::string clip = (videos_ / clips[0]).string();
        const std::vector<uint8_t> sound = clip_sound(clip);
        std::printf("camera %zu: %zu sound bytes flushed before the kill, %zu repaired\n", i,
                    flushed[i].sound.size(), sound.size());
        ASSERT_GE(sound.size(), flushed[i].sound.size());
        EXPECT_TRUE(std::equal(flushed[i].sound.begin(), flushed[i].sound.end(), sound.begin()));
        // Nothing but the camera's tone, unbroken (a set's sound may begin inside a
        // 10 ms record: the part from its first picture on is kept), and no more
        // than it sent. The tone's period (8 samples) divides a record.
        EXPECT_GE(camsim::mulaw_tone_offset(sound.data(), sound.size(), 1000.0), 0)
            << "the sound is not the camera's tone, unbroken";
        size_t records_sent = 0;
        for (const auto& f : sim_.server(i).observation().frames())
            records_sent += f.kind == camsim::MediaKind::Audio ? 1 : 0;
        EXPECT_LE((sound.size() + 79) / 80, records_sent);
        EXPECT_EQ(audiorig::ffprobe_audio(clip), "pcm_mulaw,8000,1\n");
        const std::string extracted = audiorig::ffmpeg_sound(clip);
        EXPECT_TRUE(extracted == std::string(sound.begin(), sound.end()))
            << "ffmpeg extracted " << extracted.size() << " bytes of " << sound.size();
    }

    // ---- The second run's sets: closed at its stop, with frames of later connections.
    for (size_t i = 0; i < cams_.size(); ++i) {
        const std::string id = hex16(cams_[i].id);
        int64_t frames = 0;
        for (const std::string& n : names_in(videos_, "NVR_INDEX_" + id + "_.*\\.mov"))
            if (std::find(repaired_index.begin(), repaired_index.end(), n) == repaired_index.end() &&
                !finals_before.count(n))
                frames += listed_frames((videos_ / n).string());
        EXPECT_GE(frames, 3) << "camera " << i << " recorded nothing after the restart";
    }
    EXPECT_TRUE(names_in(videos_, "(REPAIR_)?NVR_STANDBY_.*").empty());

    // ---- Every final name ends at or after its last picture (the name's
    // seconds are whole), whether the set was repaired or closed.
    for (const std::string& n : names_in(videos_, "NVR_INDEX_.*\\.mov")) {
        const int64_t last = last_frame_ms((videos_ / n).string());
        ASSERT_GE(last, 0) << n;
        EXPECT_GE(name_end_second(n), last / 1000) << n << " lists a picture at " << last << " ms";
    }
    // ---- Every clip, repaired or closed, has the display boxes of a closed
    // one: the sound track none, the text track a band 0 wide and 64 high.
    const std::vector<std::array<int, 4>> closed_boxes = {{0, 0, 0, 0}, {0, 0, 0, 64}};
    size_t repaired_clips = 0, clips = 0;
    for (const std::string& n : names_in(videos_, "SOUNDPORT_.*\\.mov")) {
        const bool repaired = std::any_of(repaired_index.begin(), repaired_index.end(), [&](const std::string& i) {
            return i.substr(10) == n.substr(10);
        });
        repaired_clips += repaired ? 1 : 0;
        ++clips;
        EXPECT_EQ(clip_boxes((videos_ / n).string()), closed_boxes) << (repaired ? "repaired " : "closed ") << n;
    }
    EXPECT_EQ(repaired_clips, 1u);
    EXPECT_GE(clips, 2u) << "no clip closed by the second run";
}

}  // namespace
