// Audio capture: the list and waiter rules on a fake clock, the host's sound
// kept whole, a stop during a microphone read, and ALSA capture from a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "nvr/soundport/audio/audio_capture.h"
#include "nvr/soundport/sample_codec.h"
#include "nvr/soundport/tests/alsa_home.h"
#include "platform/clock/clock.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace soundport {
namespace {

using namespace std::chrono_literals;

SampleBlock ConstantBlock(int16_t v) {
    return SampleBlock(SampleFormat(), std::vector<int16_t>(kBlockSamples, v));
}

std::vector<uint8_t> Encoded(const SampleCodec& c, const SampleBlock& b) {
    std::vector<uint8_t> out(size_t(b.Count()));
    c.encode(b.Samples(), b.Count(), out.data(), nullptr);
    return out;
}

// SOUNDPORT_AUDIO=null: the microphone is the null device, silence paced by
// the clock; a read waiting for the clock ends when the device stops.
TEST(NullMicrophone, GivesSilencePacedByTheClock) {
    platform::testing::ScopedEnv null_audio("SOUNDPORT_AUDIO", "null");
    platform::clock::FakeClock clock;
    WaveInDevice mic(clock);
    int error = -1;
    ASSERT_TRUE(mic.SetFormat(SampleFormat()));
    ASSERT_TRUE(mic.Open(nullptr, &error));
    EXPECT_EQ(error, 0);
    auto first = std::async(std::launch::async, [&] { return mic.Read(); });
    clock.advance(10ms);
    const std::optional<SampleBlock> block = first.get();
    ASSERT_TRUE(block);
    ASSERT_EQ(block->Count(), kBlockSamples);
    EXPECT_TRUE(std::all_of(block->Samples(), block->Samples() + kBlockSamples, [](int16_t v) { return v == 0; }));
    auto second = std::async(std::launch::async, [&] { return mic.Read(); });
    EXPECT_TRUE(mic.Stop());
    EXPECT_FALSE(second.get());
}

TEST(AudioCapture, FetchEncodesByCodecId) {
    AudioCapture cap;
    ASSERT_TRUE(cap.Start());
    std::vector<int16_t> s(kBlockSamples);
    for (int i = 0; i < kBlockSamples; ++i) s[size_t(i)] = int16_t((i - 40) * 700);
    const SampleBlock block(SampleFormat(), s);
    cap.Push(block);
    struct Case {
        int codec;
        const SampleCodec* table;
    };
    for (const Case c :
         {Case{1, &kLinear8Codec}, Case{3, &kALawCodec}, Case{2, &kMuLawCodec}, Case{0, &kMuLawCodec}}) {
        uint32_t cursor = 0;
        const FetchResult r = cap.Fetch(&cursor, c.codec);
        EXPECT_EQ(r.bytes, Encoded(*c.table, block)) << c.codec;
        EXPECT_EQ(cursor, 0u);
    }
}

TEST(AudioCapture, AWaitingConsumerGetsTheNextPush) {
    AudioCapture cap;
    ASSERT_TRUE(cap.Start());
    cap.Push(ConstantBlock(100));
    uint32_t cursor = cap.NextSequence();
    auto fetched = std::async(std::launch::async, [&] { return cap.Fetch(&cursor, 1); });
    while (cap.Waiting() == 0) std::this_thread::yield();
    cap.Push(ConstantBlock(512));
    const FetchResult r = fetched.get();
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(kBlockSamples, 2));
    EXPECT_EQ(cursor, 1u);
}

TEST(AudioCapture, SilenceAfterTwoAndAHalfSecondsWithoutAPush) {
    platform::clock::FakeClock clock;
    AudioCapture cap(clock);
    ASSERT_TRUE(cap.Start());
    uint32_t cursor = 0;
    auto fetched = std::async(std::launch::async, [&] { return cap.Fetch(&cursor, 2); });
    // The fake clock moves until the wait ends.
    while (fetched.wait_for(10ms) != std::future_status::ready) clock.advance(100ms);
    const FetchResult r = fetched.get();
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(kBlockSamples, 0xFF));
    EXPECT_FALSE(r.voice);
    // The cursor, advanced, asks for the next block pushed: none is skipped.
    ++cursor;
    ASSERT_EQ(cursor, cap.NextSequence());
    cap.Push(ConstantBlock(512));
    EXPECT_EQ(cap.Fetch(&cursor, 1).bytes, std::vector<uint8_t>(kBlockSamples, 2));
}

TEST(AudioCapture, AConsumerBehindTheListContinuesWithTheNewest) {
    AudioCapture cap;
    ASSERT_TRUE(cap.Start());
    for (int i = 0; i < 250; ++i) cap.Push(ConstantBlock(int16_t(i * 2)));
    EXPECT_EQ(cap.Size(), AudioCapture::kListLimit);
    uint32_t cursor = 10;  // fell out of the list
    auto fetched = std::async(std::launch::async, [&] { return cap.Fetch(&cursor, 1); });
    while (cap.Waiting() == 0) std::this_thread::yield();
    cap.Push(ConstantBlock(256 * 7));
    const FetchResult r = fetched.get();
    EXPECT_EQ(cursor, 250u);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(kBlockSamples, 7));
}

TEST(AudioCapture, TheHostsSoundIsNotDropped) {
    AudioCapture cap;
    ASSERT_TRUE(cap.Start());
    constexpr int kBlocks = 450;  // more than two lists' worth
    std::vector<int16_t> host;
    for (int b = 0; b < kBlocks; ++b) host.insert(host.end(), kBlockSamples, int16_t((b % 100) * 256));
    cap.HostSound().Put(host.data(), host.size());
    ASSERT_TRUE(cap.StartThread());
    while (cap.NextSequence() == 0) std::this_thread::yield();
    uint32_t cursor = 0;
    for (int b = 0; b < kBlocks; ++b, ++cursor) {
        const FetchResult r = cap.Fetch(&cursor, 1);
        ASSERT_EQ(cursor, uint32_t(b));
        ASSERT_EQ(r.bytes, std::vector<uint8_t>(kBlockSamples, uint8_t(b % 100))) << "block " << b;
    }
    cap.Stop();
}

// The sender's pre-roll pushes silence between the host's blocks while its
// cursor is still at the first of them: a full list must not drop the block
// at the cursor, or the consumer waits for a push the host's sound, itself
// waiting for that consumer, cannot make.
TEST(AudioCapture, APreRollBlockAtTheCursorStaysWhileTheHostsSoundWaits) {
    AudioCapture cap;
    ASSERT_TRUE(cap.Start());
    std::vector<std::vector<uint8_t>> pushed;
    const auto push = [&](int16_t v, bool host) {
        cap.Push(ConstantBlock(v), host);
        pushed.push_back(std::vector<uint8_t>(kBlockSamples, uint8_t(v / 256)));
    };
    // A block the microphone or the pre-roll pushed (not silence, which a
    // consumer that timed out gets as well).
    constexpr int16_t kOther = 120 * 256;
    push(kOther, false);
    for (int b = 1; b < int(AudioCapture::kListLimit); ++b) push(int16_t((b % 100 + 1) * 256), true);
    push(kOther, false);  // one past the limit
    uint32_t cursor = 0;
    for (size_t b = 0; b < pushed.size(); ++b, ++cursor) {
        const FetchResult r = cap.Fetch(&cursor, 1);
        ASSERT_EQ(cursor, uint32_t(b));
        ASSERT_EQ(r.bytes, pushed[b]) << "block " << b;
    }
}

// New sound from the host replaces the old while a consumer is in the middle
// of it: the consumer goes on from its cursor with the whole new sound, in
// order, at once, and nothing of the old follows.
TEST(AudioCapture, ReplacedHostsSoundComesWholeAfterTheOld) {
    AudioCapture cap;
    ASSERT_TRUE(cap.Start());
    const auto sound = [](int blocks, int first) {
        std::vector<int16_t> s;
        for (int b = 0; b < blocks; ++b) s.insert(s.end(), kBlockSamples, int16_t(((first + b) % 100 + 1) * 256));
        return s;
    };
    cap.HostSound().Put(sound(300, 50).data(), 300 * kBlockSamples);
    ASSERT_TRUE(cap.StartThread());
    uint32_t cursor = 0;
    for (int b = 0; b < 10; ++b, ++cursor) ASSERT_FALSE(cap.Fetch(&cursor, 1).bytes.empty());
    cap.ReplaceHostSound(sound(250, 0));
    for (int b = 0; b < 250; ++b, ++cursor) {
        const FetchResult r = cap.Fetch(&cursor, 1);
        ASSERT_EQ(r.bytes, std::vector<uint8_t>(kBlockSamples, uint8_t(b % 100 + 1))) << "block " << b;
    }
    cap.Stop();
}

// A microphone that delivers nothing until aborted.
struct StuckInput : PcmInput {
    std::mutex m;
    std::condition_variable cv;
    bool aborted = false;
    bool Read(int16_t*, int, int) override {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return aborted; });
        return false;
    }
    void Abort() override {
        std::lock_guard lock(m);
        aborted = true;
        cv.notify_all();
    }
};

TEST(AudioCapture, StopDuringAMicrophoneReadJoinsThenCloses) {
    AudioCapture cap;
    ASSERT_TRUE(cap.Start());
    ASSERT_TRUE(cap.Microphone().Open(std::make_unique<StuckInput>()));
    cap.SetMicrophone(true);
    ASSERT_TRUE(cap.StartThread());
    EXPECT_TRUE(cap.Stop());
    uint32_t cursor = 0;
    EXPECT_TRUE(cap.Fetch(&cursor, 2).bytes.empty());  // stopped: nothing
}

// A microphone that gives `blocks` blocks of a loud constant, then nothing
// until aborted.
struct CountedInput : PcmInput {
    explicit CountedInput(int blocks) : left(blocks) {}
    int left;
    StuckInput stuck;
    bool Read(int16_t* samples, int frames, int timeout_ms) override {
        if (left == 0) return stuck.Read(samples, frames, timeout_ms);
        --left;
        std::fill(samples, samples + frames, int16_t(9000));
        return true;
    }
    void Abort() override { stuck.Abort(); }
};

// The microphone switched off: the consumer's next blocks are 120 ms of
// silence pushed at once, none of the microphone's after it, and the
// microphone's read in progress is ended.
TEST(AudioCapture, EndingTheMicrophoneFlushesSilenceAfterItsSound) {
    constexpr int kMicBlocks = 5;
    AudioCapture cap;
    ASSERT_TRUE(cap.Start());
    auto input = std::make_unique<CountedInput>(kMicBlocks);
    CountedInput* mic = input.get();
    ASSERT_TRUE(cap.Microphone().Open(std::move(input)));
    cap.SetMicrophone(true);
    ASSERT_TRUE(cap.StartThread());
    uint32_t cursor = 0;
    for (int b = 0; b < kMicBlocks; ++b, ++cursor) {
        const FetchResult r = cap.Fetch(&cursor, 1);
        ASSERT_EQ(r.bytes, std::vector<uint8_t>(kBlockSamples, uint8_t(9000 / 256))) << "block " << b;
    }
    cap.EndMicrophone(960, 1ms);
    // The capture thread may be adding the last of them.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (cap.NextSequence() < uint32_t(kMicBlocks + 12) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(cap.NextSequence(), uint32_t(kMicBlocks + 12));
    for (int b = 0; b < 12; ++b, ++cursor) {
        const FetchResult r = cap.Fetch(&cursor, 2);
        ASSERT_EQ(cursor, uint32_t(kMicBlocks + b));
        ASSERT_EQ(r.bytes, std::vector<uint8_t>(kBlockSamples, 0xFF)) << "block " << b;
    }
    {
        std::lock_guard lock(mic->stuck.m);
        EXPECT_TRUE(mic->stuck.aborted);
    }
    cap.Stop();
}

TEST(AlsaCapture, BlocksEqualTheFilePlugInsInfile) {
    NVR_REQUIRE_TOOL("sox");
    platform::testing::TempDir files("alsa-in");
    const auto in = files.path() / "in.raw";
    int status = 0;
    platform::testing::run(
        "sox -n -r 8000 -c 1 -t raw -e signed-integer -b 16 -L " + in.string() + " synth 1 sine 300 vol 0.4",
        &status);
    ASSERT_EQ(status, 0);
    testing::AlsaHome home("pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
                           in.string() + "\" format \"raw\" }\n");
    ASSERT_TRUE(home.ok());
    const std::string raw = platform::testing::read_text(in);
    ASSERT_EQ(raw.size(), 16000u);

    WaveInDevice mic;
    mic.SetFormat(SampleFormat());
    int error = -1;
    ASSERT_TRUE(mic.Open(nullptr, &error)) << "ALSA capture did not open: " << error;
    for (int b = 0; b < 50; ++b) {
        const auto block = mic.Read();
        ASSERT_TRUE(block.has_value()) << "block " << b;
        ASSERT_EQ(block->Count(), kBlockSamples);
        for (int i = 0; i < kBlockSamples; ++i) {
            const size_t at = size_t(b * kBlockSamples + i) * 2;
            const int16_t want = int16_t(uint8_t(raw[at]) | uint8_t(raw[at + 1]) << 8);
            ASSERT_EQ(block->Samples()[i], want) << "block " << b << " sample " << i;
        }
    }
    mic.Stop();
    mic.Close();
}

}  // namespace
}  // namespace soundport
