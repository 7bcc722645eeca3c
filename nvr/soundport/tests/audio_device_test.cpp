// The jitter device, its looping buffer and the player on the null device
// and a fake clock: start after 24 blocks, the drop bands, stretching, stale
// replay, comfort noise, fade-in, the store, and stops while paused.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "nvr/soundport/audio/audio_player.h"
#include "nvr/soundport/audio/jitter_sound_device.h"
#include "nvr/soundport/audio/wave_out_device.h"
#include "nvr/soundport/http/audio_signal.h"
#include "platform/clock/clock.h"
#include "platform/testing/scoped_env.h"
#include "platform/thread/event.h"

namespace soundport {
namespace {

using namespace std::chrono_literals;

SampleBlock Square(int16_t amplitude) {
    std::vector<int16_t> s(kBlockSamples);
    for (int i = 0; i < kBlockSamples; ++i) s[size_t(i)] = int16_t(i % 2 ? amplitude : -amplitude);
    return SampleBlock(SampleFormat(), std::move(s));
}

SampleBlock Constant(int16_t v) {
    return SampleBlock(SampleFormat(), std::vector<int16_t>(kBlockSamples, v));
}

// A jitter device without threads: the test moves the clock and the buffer.
struct Rig {
    platform::clock::FakeClock clock;
    NullPcmOutput* out = nullptr;
    JitterSoundDevice dev{true, clock, 7};
    Rig() {
        dev.SetManualService(true);
        auto o = std::make_unique<NullPcmOutput>(clock);
        out = o.get();
        dev.UseOutput(std::move(o));
        EXPECT_TRUE(dev.Open(SampleFormat()));
        dev.Clear();
    }
    void Feed(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            clock.advance(10ms);
            ASSERT_TRUE(dev.Buffer()->FeedOne());
        }
    }
    // Writes n blocks; how many of them were kept (staged, with any inserted block).
    int Write(const SampleBlock& b, int n) {
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            const int before = dev.Staged();
            EXPECT_TRUE(dev.Write(b));
            kept += dev.Staged() - before;
        }
        return kept;
    }
    int Q() {
        return (dev.WritePosition() - dev.Buffer()->PlayBlock() + kRingBlocks) % kRingBlocks + dev.Staged();
    }
};

TEST(JitterDevice, StartsAfter24StagedBlocks) {
    Rig r;
    r.Write(Square(4000), 23);
    r.dev.Service();
    EXPECT_EQ(r.dev.FillMode(), 0);
    EXPECT_EQ(r.dev.WritePosition(), 0);
    EXPECT_EQ(r.dev.PlayState(), 2);  // waiting
    r.Write(Square(4000), 1);
    r.dev.Service();
    EXPECT_EQ(r.dev.FillMode(), 1);
    EXPECT_EQ(r.dev.Staged(), 0);
    EXPECT_EQ(r.dev.WritePosition(), 24);
    EXPECT_EQ(r.dev.PlayState(), 3);  // playing from block 0
    EXPECT_TRUE(r.dev.Buffer()->Playing());
}

TEST(JitterDevice, DropBandsKeepVoiceAndThinOutTheRest) {
    Rig r;
    const SampleBlock loud = Square(4000), quiet = Constant(0);
    EXPECT_EQ(r.Write(loud, 24), 24);
    r.dev.Service();
    // Voice is kept whatever the fill, below 99.
    EXPECT_EQ(r.Write(loud, 51), 51);
    EXPECT_EQ(r.Q(), 75);
    // The detector's history keeps the first four quiet blocks voice.
    EXPECT_EQ(r.Write(quiet, 4), 4);
    ASSERT_EQ(r.Q(), 79);
    // 70..98 queued: five of every six non-voice blocks go.
    EXPECT_EQ(r.Write(quiet, 60), 10);
    EXPECT_EQ(r.Q(), 89);
    EXPECT_EQ(r.dev.Counters().dropped.load(), 50u);
    // Voice again: kept up to 99, then everything is dropped.
    EXPECT_EQ(r.Write(loud, 20), 10);
    EXPECT_EQ(r.Q(), 99);
}

TEST(JitterDevice, MiddleBandsDropHalfAndThreeQuarters) {
    struct Case {
        int fill;
        int written;
        int kept;
    };
    for (const Case c : {Case{35, 8, 4}, Case{50, 8, 2}}) {
        Rig r;
        EXPECT_EQ(r.Write(Square(4000), 24), 24);
        r.dev.Service();
        r.Write(Square(4000), c.fill - 24);
        r.Write(Constant(0), 4);  // still voice by the detector's history
        const int q = r.Q();
        ASSERT_EQ(q, c.fill + 4);
        EXPECT_EQ(r.Write(Constant(0), c.written), c.kept) << "at " << q;
    }
}

TEST(JitterDevice, LowFillStretchesWithAnInsertedBlock) {
    Rig r;
    r.Write(Square(4000), 24);
    r.dev.Service();
    r.Feed(10);  // the play cursor reaches block 10: 14 ahead
    r.dev.Service();
    // One block of noise tops the buffer up to 15 ahead; a stretch is asked.
    EXPECT_EQ(r.dev.WritePosition(), 25);
    EXPECT_EQ(r.dev.StretchRequest(), 1);
    // A non-voice block now comes with a cross-faded block before it.
    r.Write(Constant(0), 4);  // history: still voice, no stretch
    EXPECT_EQ(r.dev.Counters().stretched.load(), 0u);
    EXPECT_EQ(r.Write(Constant(0), 1), 2);
    EXPECT_EQ(r.dev.Counters().stretched.load(), 1u);
    EXPECT_EQ(r.dev.StretchRequest(), 0);
}

TEST(JitterDevice, TheRingReplaysStaleBlocks) {
    Rig r;
    for (int i = 0; i < 24; ++i) r.dev.Write(Constant(int16_t(100 + i)));
    r.dev.Service();
    r.Feed(kRingBlocks + 1);
    const std::vector<int16_t> played = r.out->Played();
    ASSERT_EQ(played.size(), size_t(kRingBlocks + 1) * kBlockSamples);
    // No refill: block 0 comes round again, 1 s later.
    EXPECT_EQ(played[0], 100);
    EXPECT_EQ(played[size_t(kRingBlocks) * kBlockSamples], 100);
    EXPECT_EQ(played[size_t(23) * kBlockSamples], 123);
}

TEST(JitterDevice, ComfortNoiseAmplitudeAndPulses) {
    EXPECT_EQ(JitterSoundDevice::NoiseAmplitude(0), 0);
    EXPECT_EQ(JitterSoundDevice::NoiseAmplitude(100), 176);
    Rig r;
    std::vector<int16_t> noise(size_t(kBlockSamples) * 8);
    r.dev.ComfortNoise(100, 8, noise.data());
    for (int b = 0; b < 8; ++b) {
        int pulses = 0;
        for (int i = 0; i < kBlockSamples; ++i) {
            const int16_t s = noise[size_t(b * kBlockSamples + i)];
            EXPECT_TRUE(s == 0 || s == 176 || s == -176) << s;
            pulses += s != 0;
        }
        // Two rounds of ten pulses, one per ten-sample column each round.
        EXPECT_GE(pulses, 10);
        EXPECT_LE(pulses, 20);
    }
    r.dev.ComfortNoise(0, 1, noise.data());
    for (int i = 0; i < kBlockSamples; ++i) EXPECT_EQ(noise[size_t(i)], 0);
}

TEST(JitterDevice, SilenceRecordsRefillWithNoiseStepByStep) {
    Rig r;
    r.Write(Square(4000), 24);
    r.dev.Service();
    ASSERT_EQ(r.dev.FillMode(), 1);
    r.dev.SetNoiseLevel(40);
    EXPECT_EQ(r.dev.FillMode(), 2);
    const int from = r.dev.CurrentNoiseLevel();
    ASSERT_GT(from, 42);  // the level of the loud blocks
    for (int i = 1; i <= 3; ++i) {
        r.dev.Service();
        EXPECT_EQ(r.dev.CurrentNoiseLevel(), from - i);  // one tenth a pass toward the target
    }
    r.Write(Square(4000), 24);
    r.dev.Service();
    EXPECT_EQ(r.dev.FillMode(), 1);
}

// Records what the player forwards; signals each block.
struct Forwarded {
    std::mutex mutex;
    std::vector<std::vector<int16_t>> blocks;
    platform::thread::Event got{platform::thread::Event::Reset::kAuto};
    void Add(std::unique_ptr<SampleBlock> b) {
        {
            std::lock_guard lock(mutex);
            blocks.push_back(b->Vector());
        }
        got.set();
    }
    size_t WaitFor(size_t n) {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (blocks.size() >= n) return blocks.size();
            }
            if (!got.wait(20s)) return 0;
        }
    }
};

TEST(AudioPlayer, FadeInAfterSilenceAndRefusedCodecs) {
    platform::clock::FakeClock clock;
    AudioPlayer player;
    ASSERT_TRUE(player.Prepare(std::make_unique<JitterSoundDevice>(true, clock)));
    Forwarded fwd;
    player.SetForward([&](std::unique_ptr<SampleBlock> b) { fwd.Add(std::move(b)); });
    ASSERT_TRUE(player.StartThread());
    // Loud samples of alternating sign: +v at even, -v at odd places.
    std::vector<uint8_t> loud(kBlockSamples);
    for (int i = 0; i < kBlockSamples; ++i) loud[size_t(i)] = i % 2 ? 0x00 : 0x80;
    const int v = MuLawToLinear(0x80);
    ASSERT_EQ(MuLawToLinear(0x00), -v);
    EXPECT_FALSE(player.AddAudio(loud.data(), kBlockSamples, 0));
    EXPECT_FALSE(player.AddAudio(loud.data(), kBlockSamples, 4));
    int level = -1;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(player.AddAudio(loud.data(), kBlockSamples, 2, &level));
    EXPECT_GT(level, 0);
    EXPECT_TRUE(player.AddSilence(30));
    EXPECT_EQ(player.LastSilenceLevel(), 30);
    EXPECT_TRUE(player.AddAudio(loud.data(), kBlockSamples, 2));
    EXPECT_EQ(player.LastSilenceLevel(), -1);
    ASSERT_EQ(fwd.WaitFor(6), 6u);
    std::lock_guard lock(fwd.mutex);
    // What is played (the store's last six blocks) rises: block n (1..4)
    // scales sample i by (i + 5n) / 400; the fifth is whole, and after the
    // silence record the fade starts again. The forwarded copies, which files
    // are made of, are the sound as received.
    const std::vector<int16_t> store = player.Store()->Samples();
    ASSERT_GE(store.size(), 480u);
    const int16_t* played = store.data() + store.size() - 480;
    EXPECT_EQ(played[0], int16_t(v * 5 / 400));
    EXPECT_EQ(played[79], int16_t(-v * 84 / 400));
    EXPECT_EQ(played[80], int16_t(v * 10 / 400));
    EXPECT_EQ(played[3 * 80 + 79], int16_t(-v * 99 / 400));
    EXPECT_EQ(played[4 * 80], v);
    EXPECT_EQ(played[5 * 80], int16_t(v * 5 / 400));
    for (const auto& b : fwd.blocks)
        for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], i % 2 ? -v : v) << i;
}

TEST(AudioPlayer, StopWhilePausedReturns) {
    platform::testing::ScopedEnv null_audio("SOUNDPORT_AUDIO", "null");
    platform::clock::FakeClock clock;  // never advanced: the null device never frees a period
    AudioPlayer player;
    auto dev = std::make_unique<JitterSoundDevice>(true, clock);
    ASSERT_TRUE(dev->Open(SampleFormat()));
    ASSERT_TRUE(player.Prepare(std::move(dev)));
    player.SetPlay(true);
    ASSERT_TRUE(player.StartThread());
    Forwarded fwd;
    player.SetForward([&](std::unique_ptr<SampleBlock> b) { fwd.Add(std::move(b)); });
    const std::vector<uint8_t> loud(kBlockSamples, 0x80);
    for (int i = 0; i < 40; ++i) player.AddAudio(loud.data(), kBlockSamples, 2);
    EXPECT_GT(fwd.WaitFor(1), 0u);
    player.Device()->Pause();
    player.Close();  // joins the player, the device thread and the feeder
    EXPECT_EQ(player.Device(), nullptr);
}

TEST(AudioPlayer, QueueLimitDropsAndCounts) {
    AudioPlayer player;  // no thread: nothing drains the queue
    const std::vector<uint8_t> bytes(kBlockSamples, 0xFF);
    for (size_t i = 0; i < AudioPlayer::kQueueLimit + 5; ++i) player.AddAudio(bytes.data(), kBlockSamples, 2);
    EXPECT_EQ(player.Queued(), AudioPlayer::kQueueLimit + 1);
    EXPECT_EQ(player.Counters().audio_dropped.load(), 4u);
    player.SetAcceptSilence(false);
    EXPECT_TRUE(player.AddSilence(10));
    EXPECT_EQ(player.Counters().silence_ignored.load(), 1u);
    EXPECT_EQ(player.LastSilenceLevel(), -1);
}

TEST(RecentSoundStore, KeepsTheNewestSecond) {
    RecentSoundStore store;
    ASSERT_TRUE(store.Open(SampleFormat()));
    for (int i = 0; i < 120; ++i) store.Write(Constant(int16_t(i)));
    const auto s = store.Samples();
    ASSERT_EQ(s.size(), 8000u);
    EXPECT_EQ(s.front(), 20);
    EXPECT_EQ(s.back(), 119);
    EXPECT_FALSE(store.Write(SampleBlock(SampleFormat(), std::vector<int16_t>(8001, 1))));
}

}  // namespace
}  // namespace soundport

namespace soundport {
namespace {

TEST(WaveOutDevice, APausedDeviceNeverHoldsTheWriterAndPlaysInOrderAfter) {
    platform::clock::FakeClock clock;
    WaveOutDevice dev(clock);
    auto out = std::make_unique<NullPcmOutput>(clock);
    NullPcmOutput* played = out.get();
    dev.UseOutput(std::move(out));
    ASSERT_TRUE(dev.Open(SampleFormat()));
    ASSERT_TRUE(dev.Pause());
    // Paused: writes return at once; past a second's backlog the old blocks go.
    for (int i = 0; i < 150; ++i) EXPECT_TRUE(dev.Write(Constant(int16_t(i))));
    EXPECT_LE(dev.Queued(), WaveOutDevice::kBacklog + 1);
    EXPECT_GT(dev.Dropped(), 0u);
    EXPECT_TRUE(dev.Stop());  // paused: returns, the queue is dropped
    EXPECT_EQ(dev.Queued(), 0u);
    ASSERT_TRUE(dev.Restart());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(dev.Write(Constant(int16_t(1000 + i))));
    while (played->PlayedFrames() < size_t(5 * kBlockSamples)) clock.advance(10ms);
    const auto s = played->Played();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s[size_t(i * kBlockSamples)], 1000 + i);
    dev.Close();
}

}  // namespace
}  // namespace soundport
