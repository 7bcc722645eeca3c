// Recording file access: frames read back forward and backward equal what the
// writer stored, positioning by time, damaged and unwritten table entries, a
// reader following a writer, and the MPEG-4 path alone and interleaved.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ae_recording_fixture.h"
#include "hnvmp4.h"
#include "nvr/accessengine/ae_file.h"
#include "platform/digest/digest.h"
#include "platform/text/utf.h"
#include "platform/testing/tools.h"

namespace {

using platform::testing::run;

using aetest::RecordingWriter;
using aetest::stored_jpeg;
using aetest::utc;

constexpr uint64_t kCamera = 0x0a0000010000002aull;
constexpr int64_t kStart = 1765620000;  // 2025-12-13 10:00:00 UTC

struct HandleCloser {
    void operator()(AefHandle* h) const { AEF_close(h); }
};
using Handle = std::unique_ptr<AefHandle, HandleCloser>;

// Writes a finished recording of n frames 40 ms apart; its index path.
std::string write_recording(const std::string& folder, int n, int64_t start = kStart) {
    const auto js = aetest::jpeg_frames();
    RecordingWriter w;
    EXPECT_TRUE(w.create(folder, kCamera, start));
    for (int i = 0; i < n; ++i) EXPECT_TRUE(w.add(uint64_t(i) * 40, js[i % 3]));
    return w.finish();
}

std::vector<AefFramePtr> read_all(AefHandle* h, uint32_t batch, int32_t rate = 100) {
    std::vector<AefFramePtr> out;
    while (AEF_read(h, batch, out, false, rate) == batch) {
    }
    return out;
}

TEST(AeFile, JpegFramesForwardAndBackwardAreTheStoredFrames) {
    aetest::DazRoot root;
    const std::string index = write_recording(root.video(), 30);
    ASSERT_FALSE(index.empty());
    const auto js = aetest::jpeg_frames();
    // With or without the extension: the same recording.
    for (const std::string& path : {index, index.substr(0, index.size() - 4)}) {
        Handle h(AEF_open(path));
        ASSERT_TRUE(h) << path;
        EXPECT_EQ(AEF_frame_count(h.get()), 30u);
        NvrTime start;
        ASSERT_EQ(AEF_get_start_time(h.get(), &start), 1);
        EXPECT_EQ(start, utc(kStart));
        const auto frames = read_all(h.get(), 7);
        ASSERT_EQ(frames.size(), 30u);
        for (size_t i = 0; i < frames.size(); ++i) {
            const AEF_Frame* f = frames[i].get();
            EXPECT_EQ(f->kind, AEF_KIND_JPEG);
            NvrTime want = utc(kStart);
            UT_nvrtime_add_ms(want, int64_t(i) * 40);
            EXPECT_EQ(f->time, want) << i;
            const auto expect = stored_jpeg(js[i % 3]);
            ASSERT_EQ(f->length, expect.size());
            EXPECT_EQ(std::memcmp(aef_frame_data(f), expect.data(), expect.size()), 0) << i;
        }
    }
    Handle h(AEF_open(index));
    ASSERT_TRUE(h);
    (void)AEF_set_direction(h.get(), -1);
    (void)AEF_seek_to_end(h.get());
    const auto back = read_all(h.get(), 4);
    ASSERT_EQ(back.size(), 30u);
    for (size_t i = 0; i < back.size(); ++i) {
        NvrTime want = utc(kStart);
        UT_nvrtime_add_ms(want, int64_t(29 - i) * 40);
        EXPECT_EQ(back[i]->time, want);
    }
    // At the start a backward read delivers nothing more.
    std::vector<AefFramePtr> none;
    EXPECT_EQ(AEF_read(h.get(), 4, none, false, 100), 0u);
}

TEST(AeFile, PositionsByTimeAndSeeks) {
    aetest::DazRoot root;
    const std::string index = write_recording(root.video(), 30);
    Handle h(AEF_open(index));
    ASSERT_TRUE(h);
    struct Case {
        int64_t offset;
        int first;  // frame number delivered first, -1 none
    } cases[] = {{0, 0}, {400, 10}, {401, 11}, {-5, 0}, {1160, 29}, {1161, -1}, {99999, -1}};
    for (const Case& c : cases) {
        (void)AEF_set_direction(h.get(), 1);
        (void)AEF_set_position_time(h.get(), c.offset);
        std::vector<AefFramePtr> out;
        const uint32_t n = AEF_read(h.get(), 1, out, false, 100);
        if (c.first < 0) {
            EXPECT_EQ(n, 0u) << c.offset;
            continue;
        }
        ASSERT_EQ(n, 1u) << c.offset;
        NvrTime want = utc(kStart);
        UT_nvrtime_add_ms(want, c.first * 40);
        EXPECT_EQ(out[0]->time, want) << c.offset;
    }
    // Backward from a position: the frames before it, newest first.
    (void)AEF_set_direction(h.get(), -1);
    (void)AEF_set_position_time(h.get(), 400);
    std::vector<AefFramePtr> out;
    ASSERT_EQ(AEF_read(h.get(), 2, out, false, 100), 2u);
    NvrTime t9 = utc(kStart), t8 = utc(kStart);
    UT_nvrtime_add_ms(t9, 360);
    UT_nvrtime_add_ms(t8, 320);
    EXPECT_EQ(out[0]->time, t9);
    EXPECT_EQ(out[1]->time, t8);
    // Seeks report what they could move.
    (void)AEF_set_position_time(h.get(), 0);
    EXPECT_EQ(AEF_seek(h.get(), 5), 5);
    EXPECT_EQ(AEF_seek(h.get(), -3), -3);
    EXPECT_EQ(AEF_seek(h.get(), -10), 2);
    EXPECT_EQ(AEF_seek(h.get(), 100), 30);
}

// A read with audio of a set with sound: the frame heads without their data,
// and the clip's own samples from the batch's first frame to the end of its
// last (rounded out to 10 ms blocks counted from the clip's first sample,
// which its caption puts 250 ms after the first frame). Nothing before the
// clip begins.
TEST(AeFile, AudioReadGivesFrameHeadsAndTheClipsSamples) {
    aetest::DazRoot root;
    const std::string index = write_recording(root.video(), 30);
    std::vector<uint8_t> samples(8000);  // 1 s, no two 10 ms blocks alike
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7 + i / 80);
    ASSERT_TRUE(aetest::write_clip(index, kStart, 250, samples));
    const auto js = aetest::jpeg_frames();
    struct Case {
        int direction;
        int64_t position;
        uint32_t want;
        int first_frame;               // of the batch, in reading order
        int64_t sound_from, sound_to;  // ms after the clip's first sample; from == to: none
    } cases[] = {
        {1, 400, 5, 10, 150, 350},  // frames 10..14: 400..560 ms, the last lasting to 600
        {-1, 400, 3, 9, 30, 150},   // frames 9..7: 280..360 ms, the newest lasting to 400
        {1, 0, 5, 0, 0, 0},         // frames 0..4 end at 200 ms, before the clip's first sample
    };
    for (const Case& c : cases) {
        Handle h(AEF_open(index));
        ASSERT_TRUE(h);
        (void)AEF_set_direction(h.get(), c.direction);
        (void)AEF_set_position_time(h.get(), c.position);
        std::vector<AefFramePtr> out;
        ASSERT_EQ(AEF_read(h.get(), c.want, out, true, 100), c.want) << c.position;
        for (uint32_t i = 0; i < c.want; ++i) {
            const int n = c.first_frame + c.direction * int(i);
            EXPECT_EQ(out[i]->time, utc(kStart, n * 40)) << n;
            EXPECT_EQ(out[i]->kind, AEF_KIND_JPEG);
            EXPECT_EQ(out[i]->length, stored_jpeg(js[size_t(n) % 3]).size()) << n;
        }
        const AefAudioBlock* sound = AEF_audio(h.get());
        if (c.sound_from == c.sound_to) {
            EXPECT_EQ(sound, nullptr) << c.position;
            continue;
        }
        ASSERT_NE(sound, nullptr) << c.position;
        EXPECT_EQ(sound->start, utc(kStart, int(250 + c.sound_from)));
        EXPECT_EQ(sound->samples.size() % 80, 0u);
        const std::vector<uint8_t> want(samples.begin() + c.sound_from * 8, samples.begin() + c.sound_to * 8);
        EXPECT_TRUE(sound->samples == want) << c.position;
    }
    // A read without audio leaves the data in the frames and loads no sound.
    Handle h(AEF_open(index));
    std::vector<AefFramePtr> out;
    ASSERT_EQ(AEF_read(h.get(), 2, out, false, 100), 2u);
    EXPECT_EQ(AEF_audio(h.get()), nullptr);
    EXPECT_EQ(std::memcmp(aef_frame_data(out[1].get()), stored_jpeg(js[1]).data(), out[1]->length), 0);
}

TEST(AeFile, OpenFailsWithoutIndexOrVideoTrack) {
    aetest::DazRoot root;
    EXPECT_EQ(AEF_open(root.video() + "NVR_INDEX_missing"), nullptr);
    const std::string junk = root.video() + "NVR_INDEX_0a_20251213_100000_20251213_100001.mov";
    std::ofstream(junk) << "not an index";
    EXPECT_EQ(AEF_open(junk), nullptr);
}

// Offset of the k-th size entry of the first 'stsz' table (the video track's).
uint64_t stsz_entry(const std::vector<uint8_t>& file, uint32_t k) {
    for (size_t i = 4; i + 4 <= file.size(); ++i)
        if (std::memcmp(&file[i], "stsz", 4) == 0) return i + 4 + 4 + 4 + 4 + 4 * uint64_t(k);
    return 0;
}

void patch_be32(const std::string& path, uint64_t at, uint32_t v) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    f.seekp(std::streamoff(at));
    f.write(b, 4);
}

// Sizes from the file drive no allocation: a size beyond the cap or the data
// file is skipped as damage; a zero entry (reserved table space not yet
// written) is the end of the data for now.
// Frames of sizes that fill the read blocks unevenly: several to a block, one
// that does not fit the rest of a block, one larger than a block (read alone).
// Read forward and backward in batches of 1, 5 and 20, every frame keeps its
// own bytes, also after its handle is closed.
TEST(AeFile, FramesAcrossReadBlocksKeepTheirBytes) {
    const auto js = aetest::jpeg_frames();
    const size_t sizes[] = {300000, 24000, 700000, 1500000, 450000, 5000, 900000, 300000, 24000, 380000};
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        std::vector<uint8_t> p(js[0].begin(), js[0].end() - 2);  // up to its end-of-image marker
        for (size_t k = p.size(); k + 2 < sizes[i]; ++k) p.push_back(uint8_t((k * 7 + i * 13) & 0x7F));
        p.push_back(0xFF);
        p.push_back(0xD9);
        pictures.push_back(std::move(p));
    }
    aetest::DazRoot root;
    RecordingWriter w;
    ASSERT_TRUE(w.create(root.video(), kCamera, kStart));
    constexpr size_t kFrames = 24;
    for (size_t i = 0; i < kFrames; ++i) ASSERT_TRUE(w.add(uint64_t(i) * 40, pictures[i % pictures.size()]));
    const std::string index = w.finish();
    ASSERT_FALSE(index.empty());
    for (const int direction : {1, -1}) {
        for (const uint32_t batch : {1u, 5u, 20u}) {
            std::vector<AefFramePtr> frames;
            {
                Handle h(AEF_open(index));
                ASSERT_TRUE(h);
                (void)AEF_set_direction(h.get(), direction);
                if (direction < 0) (void)AEF_seek_to_end(h.get());
                frames = read_all(h.get(), batch);
            }
            ASSERT_EQ(frames.size(), kFrames) << direction << " " << batch;
            for (size_t n = 0; n < kFrames; ++n) {
                const size_t i = direction > 0 ? n : kFrames - 1 - n;
                const auto want = stored_jpeg(pictures[i % pictures.size()]);
                ASSERT_EQ(frames[n]->length, want.size()) << direction << " " << batch << " " << n;
                EXPECT_EQ(std::memcmp(aef_frame_data(frames[n].get()), want.data(), want.size()), 0)
                    << direction << " " << batch << " " << n;
            }
        }
    }
}

TEST(AeFile, DamagedAndUnwrittenTableEntries) {
    struct Case {
        uint32_t entry;
        uint32_t size;
        size_t frames;  // delivered in all
    } cases[] = {
        {5, 0x7FFFFFF0u, 9},         // beyond every cap: skipped
        {5, AEF_MAX_FRAME_SIZE, 9},  // under the cap but past the data file: skipped
        {5, 0, 5},                   // not yet written: the data ends there
    };
    for (const Case& c : cases) {
        aetest::DazRoot root;
        const std::string index = write_recording(root.video(), 10);
        const uint64_t at = stsz_entry(aetest::read_bytes(index), c.entry);
        ASSERT_NE(at, 0u);
        patch_be32(index, at, c.size);
        Handle h(AEF_open(index));
        ASSERT_TRUE(h);
        EXPECT_EQ(read_all(h.get(), 3).size(), c.frames) << c.size;
    }
}

// The recording engine appends and flushes while a reader reads the same
// standby file to its end, updates and reads on: every frame arrives once,
// in order, with its bytes.
TEST(AeFile, ReaderFollowsAWriterOfTheSameRecording) {
    aetest::DazRoot root;
    const auto js = aetest::jpeg_frames();
    constexpr int kTotal = 400;
    RecordingWriter w;
    ASSERT_TRUE(w.create(root.video(), kCamera, kStart));
    ASSERT_TRUE(w.add(0, js[0]));
    ASSERT_TRUE(w.flush());
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        for (int i = 1; i < kTotal; ++i) {
            if (!w.add(uint64_t(i) * 40, js[i % 3])) failed = true;
            if (i % 5 == 4 && !w.flush()) failed = true;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (!w.flush()) failed = true;
    });
    Handle h;
    for (int attempt = 0; attempt < 100 && !h; ++attempt) {
        h.reset(AEF_open(w.index_path()));
        if (!h) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(h);
    std::vector<AefFramePtr> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < size_t(kTotal) && std::chrono::steady_clock::now() < deadline) {
        if (AEF_read(h.get(), 8, got, false, 100) < 8) {
            (void)AEF_update(h.get());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    writer.join();
    ASSERT_FALSE(failed.load());
    ASSERT_EQ(got.size(), size_t(kTotal));
    for (size_t i = 0; i < got.size(); ++i) {
        NvrTime want = utc(kStart);
        UT_nvrtime_add_ms(want, int64_t(i) * 40);
        ASSERT_EQ(got[i]->time, want) << i;
        const auto expect = stored_jpeg(js[i % 3]);
        ASSERT_EQ(got[i]->length, expect.size()) << i;
        ASSERT_EQ(std::memcmp(aef_frame_data(got[i].get()), expect.data(), expect.size()), 0) << i;
    }
}

// ---- MPEG-4 ----------------------------------------------------------------------

struct Mp4Reference {
    std::vector<hnvmp4_frame> frames;
    int64_t first_seconds = 0;
    uint16_t first_ms = 0;
};

Mp4Reference reference(const std::string& path, bool key_only) {
    Mp4Reference r;
    hnvmp4_file* f = hnvmp4_open_read(platform::text::utf8_to_utf16(path));
    if (!f) return r;
    hnvmp4_time t;
    if (hnvmp4_fragment_time(f, 0, &t)) {
        r.first_seconds = t.seconds;
        r.first_ms = t.ms;
    }
    (void)hnvmp4_seek_offset(f, 0);
    bool first = true;
    for (;;) {
        hnvmp4_frame* batch[32] = {};
        uint32_t n = 32;
        const int rc = hnvmp4_read_frames(f, batch, &n, first, key_only);
        for (uint32_t i = 0; i < n; ++i) r.frames.push_back(*batch[i]);
        hnvmp4_free_frames(batch, n);
        if (n) first = false;
        if (rc != 0 || n == 0) break;
    }
    hnvmp4_close(f, nullptr, false);
    return r;
}

// A set whose index has no JPEG frames and whose MPEG-4 file holds them all,
// or with JPEG frames among the MPEG-4 ones.
struct Mp4Set {
    std::string index;
    Mp4Reference ref;
};

Mp4Set make_mp4_set(const std::string& folder, int jpeg_frames, bool key_only = false) {
    Mp4Set s;
    const std::string golden = std::string(AE_TEST_MP4) + "/golden.mp4";
    const Mp4Reference probe = reference(golden, false);
    EXPECT_FALSE(probe.frames.empty());
    const auto js = aetest::jpeg_frames();
    RecordingWriter w;
    EXPECT_TRUE(w.create(folder, kCamera, probe.first_seconds));
    for (int i = 0; i < jpeg_frames; ++i) EXPECT_TRUE(w.add(uint64_t(i) * 200 + 10, js[i % 3]));
    s.index = w.finish();
    const std::string mp4 = rn_sibling(s.index, RnKind::Mpeg4);
    std::filesystem::copy_file(golden, mp4);
    s.ref = reference(mp4, key_only);
    return s;
}

TEST(AeFile, Mpeg4FramesAloneAreTheFragmentFilesFrames) {
    aetest::DazRoot root;
    for (const bool key_only : {false, true}) {
        std::filesystem::remove_all(root.video());
        std::filesystem::create_directories(root.video());
        const Mp4Set s = make_mp4_set(root.video(), 0, key_only);
        ASSERT_FALSE(s.ref.frames.empty());
        Handle h(AEF_open(s.index));
        ASSERT_TRUE(h);
        NvrTime start;
        ASSERT_EQ(AEF_get_start_time(h.get(), &start), 1);
        EXPECT_EQ(start, utc(s.ref.first_seconds, s.ref.first_ms));
        const auto frames = read_all(h.get(), 5, key_only ? 400 : 100);
        ASSERT_EQ(frames.size(), s.ref.frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i]->kind, AEF_KIND_MPEG4);
            EXPECT_EQ(frames[i]->time, utc(s.ref.frames[i].seconds, s.ref.frames[i].ms));
            ASSERT_EQ(frames[i]->length, s.ref.frames[i].data.size());
            EXPECT_EQ(
                std::memcmp(aef_frame_data(frames[i].get()), s.ref.frames[i].data.data(), frames[i]->length),
                0)
                << i;
        }
    }
}

// The camera's stream began anew within the set: the recording engine appended
// its new head and groups to the same MPEG-4 file (here: the golden recording
// twice). Both runs play, each frame once, each run beginning with its decoder
// configuration.
TEST(AeFile, Mpeg4FileWithASecondHeadPlaysBothRunsOnce) {
    aetest::DazRoot root;
    const Mp4Set s = make_mp4_set(root.video(), 0);
    const size_t n = s.ref.frames.size();
    ASSERT_GT(n, 0u);
    {
        std::ifstream golden(std::string(AE_TEST_MP4) + "/golden.mp4", std::ios::binary);
        std::ofstream(rn_sibling(s.index, RnKind::Mpeg4), std::ios::binary | std::ios::app) << golden.rdbuf();
    }
    Handle h(AEF_open(s.index));
    ASSERT_TRUE(h);
    std::vector<AefFramePtr> frames;
    while (frames.size() <= 3 * n && AEF_read(h.get(), 5, frames, false, 100) == 5) {
    }
    ASSERT_EQ(frames.size(), 2 * n);
    for (size_t i = 0; i < frames.size(); ++i) {
        const hnvmp4_frame& want = s.ref.frames[i % n];
        EXPECT_EQ(frames[i]->time, utc(want.seconds, want.ms)) << i;
        ASSERT_EQ(frames[i]->length, want.data.size()) << i;
        EXPECT_EQ(std::memcmp(aef_frame_data(frames[i].get()), want.data.data(), frames[i]->length), 0) << i;
    }
}

TEST(AeFile, JpegAndMpeg4FramesInterleaveByTime) {
    aetest::DazRoot root;
    const Mp4Set s = make_mp4_set(root.video(), 12);
    ASSERT_FALSE(s.ref.frames.empty());
    Handle h(AEF_open(s.index));
    ASSERT_TRUE(h);
    const auto frames = read_all(h.get(), 6);
    ASSERT_EQ(frames.size(), s.ref.frames.size() + 12);
    size_t jpeg = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i]->kind == AEF_KIND_JPEG) ++jpeg;
        if (i) {
            EXPECT_LE(UT_nvrtime_compare(frames[i - 1]->time, frames[i]->time), 0) << i;
        }
    }
    EXPECT_EQ(jpeg, 12u);
}

}  // namespace

// ---- outside oracles ---------------------------------------------------------------

namespace {
// The frames of a finished recording, forward and backward, are the AVI data
// file's video packets as ffprobe reads them: same count, sizes and MD5s.
TEST(AeFileOracle, FramesAreTheDataFilesVideoPackets) {
    NVR_REQUIRE_TOOL("ffprobe");
    aetest::DazRoot root;
    const std::string index = write_recording(root.video(), 40);
    const std::string media = rn_sibling(index, RnKind::Media);
    const std::string probe =
        run("ffprobe -v error -select_streams v:0 -show_packets -show_data_hash MD5 "
            "-show_entries packet=size,data_hash -of csv=p=0 '" +
            media + "'");
    std::vector<std::string> packets;
    for (size_t at = 0, nl; (nl = probe.find('\n', at)) != std::string::npos; at = nl + 1)
        packets.push_back(probe.substr(at, nl - at));
    Handle h(AEF_open(index));
    ASSERT_TRUE(h);
    const auto frames = read_all(h.get(), 9);
    ASSERT_EQ(frames.size(), packets.size()) << probe;
    auto row = [](const AEF_Frame* f) {
        const std::string_view data(reinterpret_cast<const char*>(aef_frame_data(f)), f->length);
        return std::to_string(f->length) + ",MD5:" + platform::digest::md5_hex(data);
    };
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(row(frames[i].get()), packets[i]) << i;
    (void)AEF_set_direction(h.get(), -1);
    (void)AEF_seek_to_end(h.get());
    const auto back = read_all(h.get(), 9);
    ASSERT_EQ(back.size(), packets.size());
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(row(back[i].get()), packets[packets.size() - 1 - i]) << i;
}

// The length is the index's video duration as ffprobe reads it, in
// milliseconds (the track header counts 1/6000 s).
TEST(AeFileOracle, LengthIsTheVideoDurationInMilliseconds) {
    NVR_REQUIRE_TOOL("ffprobe");
    aetest::DazRoot root;
    const std::string index = write_recording(root.video(), 30);
    const std::string probe =
        run("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 '" + index + "'");
    const double seconds = std::atof(probe.c_str());
    ASSERT_GT(seconds, 1.0) << probe;  // 29 steps of 40 ms and the last frame's own time
    Handle h(AEF_open(index));
    ASSERT_TRUE(h);
    EXPECT_NEAR(double(AEF_length_ms(h.get())), seconds * 1000.0, 1.0) << probe;
}

// Every delivered JPEG frame decodes.
TEST(AeFileOracle, DeliveredJpegFramesDecode) {
    NVR_REQUIRE_TOOL("djpeg");
    aetest::DazRoot root;
    Handle h(AEF_open(write_recording(root.video(), 3)));
    ASSERT_TRUE(h);
    const auto frames = read_all(h.get(), 3);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::string path = root.root() + "/frame.jpg";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(aef_frame_data(frames[i].get())), frames[i]->length);
        EXPECT_EQ(std::system(("djpeg -outfile /dev/null '" + path + "' 2>/dev/null").c_str()), 0) << i;
    }
}

}  // namespace
