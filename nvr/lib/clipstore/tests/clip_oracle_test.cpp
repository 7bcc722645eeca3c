// Clip files checked by independent readers: ffprobe and ffmpeg parse the
// movie and give back the audio and JPEG bytes, djpeg decodes the frames.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "clip_test_util.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace {

using namespace cliptest;
using platform::testing::TempDirTest;
using platform::testing::run;

// Runs a shell command; its standard output, and its exit status in *status.
// A path quoted for the shell (built by appending: GCC 12 misreads the
// operator+ chain as an overlapping copy in optimised builds).
std::string q(const std::filesystem::path& p) {
    std::string s(1, '\'');
    s += p.string();
    s += '\'';
    return s;
}

// Writer and tools meet only at clip_path(): a test builds the clip through the VF_ calls, closes
// it, and then hands the same path to ffprobe and ffmpeg as separate processes.
class ClipOracleTest : public TempDirTest {
  protected:
    std::filesystem::path dir() const { return tmp_.path(); }
    std::filesystem::path clip_path() const { return tmp_.path() / "clip.mov"; }

    // ffprobe's flat listing of the clip's streams.
    std::string probe() {
        int st = 0;
        // The flat format prints one key=value line per stream field, which the tests search as
        // plain text. Without -count_packets there would be no nb_read_packets count to check.
        std::string out =
            run("ffprobe -v error -show_streams -count_packets -of flat " + q(clip_path()), &st);
        EXPECT_EQ(st, 0) << out;
        return out;
    }

    // The stream is copied, not re-encoded, and the raw mulaw output has no header, so the result
    // can be compared byte for byte with what was fed to VF_AddSample_MuLaw.
    std::vector<uint8_t> extract_audio() {
        int st = 0;
        const auto out = dir() / "out.ul";
        run("ffmpeg -v error -y -i " + q(clip_path()) + " -map 0:a -c copy -f mulaw " + q(out), &st);
        EXPECT_EQ(st, 0);
        return read_file(out);
    }
};

// Quoted values are searched with their closing quote, so a packet count of "3" does not match
// "30".
bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

TEST_F(ClipOracleTest, JpegMuLawAndTextTracksReadBackThroughFfmpeg) {
    NVR_REQUIRE_TOOL("ffmpeg", "ffprobe", "djpeg");
    int st = 0;
    // Three frames at 10 per second, which fits the 100 ms steps at which they are stored below.
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -frames:v 3 -q:v 4 " +
            q(dir() / "in%03d.jpg"),
        &st);
    ASSERT_EQ(st, 0);
    std::vector<std::vector<uint8_t>> frames;
    for (const char* name : {"in001.jpg", "in002.jpg", "in003.jpg"}) {
        frames.push_back(read_file(dir() / name));
        ASSERT_FALSE(frames.back().empty());
    }
    // Two seconds of sound: 16000 one-byte samples at 8000 Hz.
    const auto sound = audio(16000, 21);
    const char caption[] = ": Tue Mar  4 2008  05:06:07.089 ";
    {
        // The scope ends the writer's work before the tools run; they must see a closed file.
        Clip clip(VF_Create(u16(clip_path()).c_str()));
        ASSERT_NE(clip.f, nullptr);
        ASSERT_EQ(VF_AddTrack(clip, code("vide"), 0, 16), 1);
        ASSERT_EQ(VF_AddTrack(clip, code("soun"), 8000, 4096), 2);
        ASSERT_EQ(VF_AddTrack(clip, code("text"), 0, 1), 3);
        ASSERT_EQ(VF_Flush(clip), 1);
        for (size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(VF_AddSample_Jpeg(clip, 1, 16, uint32_t(i * 100), 0, frames[i].data(),
                                        uint32_t(frames[i].size())),
                      int32_t(i + 1));
        // The length leaves out the terminating NUL of the array.
        ASSERT_EQ(VF_AddSample_Text(clip, 3, 16, 0, 0, caption, sizeof caption - 1), 1);
        // The engine's way: 80-byte blocks every 10 ms, a flush whenever samples were written.
        for (uint32_t i = 0; i < sound.size() / 80; ++i) {
            // 80 bytes at 8000 Hz last 10 ms, so the 200 blocks run from 0 to 1990 ms without a
            // gap. A result of 0 means the block was only staged, which is why the flush below
            // depends on r.
            const int32_t r = VF_AddSample_MuLaw(clip, 2, 16, i * 10, 0, 8000, 1, sound.data() + i * 80, 80);
            ASSERT_GE(r, 0) << i;
            if (r > 0) {
                ASSERT_EQ(VF_Flush(clip), 1);
            }
        }
        // Audio may still be staged after the last block; the comparison of all 16000 bytes below
        // holds only if closing writes it out.
        ASSERT_EQ(clip.close(), 1);
    }
    // ffprobe counts streams from 0 while tracks count from 1, so track 1 is stream 0.
    const std::string streams = probe();
    EXPECT_TRUE(contains(streams, "streams.stream.0.codec_name=\"mjpeg\"")) << streams;
    EXPECT_TRUE(contains(streams, "streams.stream.0.width=160")) << streams;
    EXPECT_TRUE(contains(streams, "streams.stream.0.height=120")) << streams;
    EXPECT_TRUE(contains(streams, "streams.stream.0.nb_read_packets=\"3\"")) << streams;
    EXPECT_TRUE(contains(streams, "streams.stream.1.codec_name=\"pcm_mulaw\"")) << streams;
    EXPECT_TRUE(contains(streams, "streams.stream.1.sample_rate=\"8000\"")) << streams;
    EXPECT_TRUE(contains(streams, "streams.stream.1.channels=1")) << streams;
    EXPECT_TRUE(contains(streams, "streams.stream.2.codec_name=\"mov_text\"")) << streams;

    EXPECT_EQ(extract_audio(), sound);

    // Each stored packet becomes one image file, unchanged by the copy and numbered from 1, hence
    // i + 1 below.
    run("ffmpeg -v error -y -i " + q(clip_path()) + " -map 0:v -c copy -f image2 " + q(dir() / "out%03d.jpg"),
        &st);
    ASSERT_EQ(st, 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "out%03zu.jpg", i + 1);
        EXPECT_EQ(read_file(dir() / name), frames[i]) << name;
        // The picture is thrown away; only the exit status matters, showing that a second decoder
        // accepts the frame.
        run("djpeg -outfile /dev/null " + q(dir() / name), &st);
        EXPECT_EQ(st, 0) << name;
    }

    // The search text omits the caption's leading colon and outer spaces, so the check does not
    // depend on how the conversion treats them.
    const std::string srt = run("ffmpeg -v error -i " + q(clip_path()) + " -map 0:s -f srt -", &st);
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(contains(srt, "Tue Mar  4 2008  05:06:07.089")) << srt;
}

TEST_F(ClipOracleTest, AfterRegionDeletionFfmpegSeesTheKeptSamplesOnly) {
    NVR_REQUIRE_TOOL("ffmpeg", "ffprobe");
    const auto kept = audio(8000, 31), gone = audio(8000, 32);
    {
        Clip clip(VF_Create(u16(clip_path()).c_str()));
        ASSERT_EQ(VF_AddTrack(clip, code("soun"), 8000, 4096), 1);
        ASSERT_EQ(VF_AddTrack(clip, code("text"), 0, 1), 2);
        ASSERT_EQ(VF_Flush(clip), 1);
        // The caption gives the text track its description: ffmpeg refuses a
        // track without one.
        ASSERT_EQ(VF_AddSample_Text(clip, 2, 16, 0, 0, "x", 1), 1);
        ASSERT_GT(VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, kept.data(), 8000), 0);
        ASSERT_EQ(VF_AddSample_MuLaw(clip, 1, 17, 1000, 0, 8000, 1, gone.data(), 8000), 0);  // staged
        // Null data with length 0 writes the stage out. The result is the last sample number: 8000
        // kept plus 8000 from region 17, one byte each.
        ASSERT_EQ(VF_AddSample_MuLaw(clip, 1, 17, 0, 0, 8000, 1, nullptr, 0), 16000);
        ASSERT_EQ(clip.close(), 1);
    }
    // The count before deletion, so that the later 8000 can be put down to VF_DeleteRegion.
    EXPECT_TRUE(contains(probe(), "streams.stream.0.nb_read_packets=\"16000\""));
    {
        Clip clip(VF_Open(u16(clip_path()).c_str()));
        ASSERT_NE(clip.f, nullptr);
        // Success is 0 here, unlike the 1 returned by flush and close.
        ASSERT_EQ(VF_DeleteRegion(clip, 17), 0);
        ASSERT_EQ(clip.close(), 1);
    }
    const std::string streams = probe();
    EXPECT_TRUE(contains(streams, "streams.stream.0.codec_name=\"pcm_mulaw\"")) << streams;
    EXPECT_TRUE(contains(streams, "streams.stream.0.nb_read_packets=\"8000\"")) << streams;
    // The packet count alone would not tell which region survived; the bytes do.
    EXPECT_EQ(extract_audio(), kept);
}

}  // namespace
