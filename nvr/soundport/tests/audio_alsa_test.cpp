// The player through ALSA without a sound card: the default device is ALSA's
// file plug-in over its null device (an asoundrc in a temporary HOME), and
// sox makes the clip and measures what was played. A device held by another
// program is a null device of our own type (held_pcm_module.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "nvr/soundport/audio/audio_capture.h"
#include "nvr/soundport/audio/audio_player.h"
#include "nvr/soundport/audio/wave_out_device.h"
#include "nvr/soundport/audio/stream_record.h"
#include "nvr/soundport/qvaudio_error.h"
#include "nvr/soundport/sample_codec.h"
#include "nvr/soundport/tests/alsa_home.h"
#include "platform/clock/clock.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace soundport {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

double SoxStat(const std::string& input_args, const char* field) {
    int status = 0;
    const std::string out = platform::testing::run("sox " + input_args + " -n stat 2>&1", &status);
    const size_t at = out.find(field);
    if (status != 0 || at == std::string::npos) return -1;
    return std::atof(out.c_str() + out.find(':', at) + 1);
}

std::vector<int16_t> ReadS16(const fs::path& p) {
    const std::string bytes = platform::testing::read_text(p);
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    return s;
}

TEST(AlsaPlayback, ASoxToneThroughThePlayerLandsInTheFileInOrder) {
    NVR_REQUIRE_TOOL("sox");
    platform::testing::TempDir files("alsa-out");
    const fs::path out = files.path() / "out.raw";
    testing::AlsaHome home("pcm.!default { type file slave.pcm \"null\" file \"" + out.string() +
                           "\" format \"raw\" }\n");
    ASSERT_TRUE(home.ok());
    platform::testing::ScopedEnv env_audio("SOUNDPORT_AUDIO", "alsa");

    const fs::path clip = home.path() / "clip.ul";
    int status = 0;
    platform::testing::run("sox -n -r 8000 -c 1 -t ul " + clip.string() + " synth 2 sine 440 vol 0.5",
                           &status);
    ASSERT_EQ(status, 0);
    const std::string clip_bytes = platform::testing::read_text(clip);
    ASSERT_EQ(clip_bytes.size(), 16000u);
    const int blocks = int(clip_bytes.size()) / kBlockSamples;

    auto device = std::make_unique<JitterSoundDevice>(true, platform::clock::real_clock());
    ASSERT_TRUE(device->Open(SampleFormat())) << "ALSA's file plug-in did not open";
    AudioPlayer player;
    ASSERT_TRUE(player.Prepare(std::move(device)));
    player.SetFadeIn(false);
    player.SetPlay(true);
    ASSERT_TRUE(player.StartThread());

    // As a stream arrives: 60 blocks at once, then one per 10 ms.
    const auto* bytes = reinterpret_cast<const uint8_t*>(clip_bytes.data());
    auto next = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b) {
        if (b >= 60) {
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
        ASSERT_TRUE(player.AddAudio(bytes + b * kBlockSamples, kBlockSamples, kCodecMuLaw));
    }

    // The clip decoded, block by block, as it must appear in the file.
    std::vector<int16_t> want(clip_bytes.size());
    kMuLawCodec.decode(bytes, int(clip_bytes.size()), want.data(), nullptr);
    const auto block_at = [&](const std::vector<int16_t>& s, size_t at, int clip_block) {
        return std::equal(s.begin() + ptrdiff_t(at), s.begin() + ptrdiff_t(at + kBlockSamples),
                          want.begin() + clip_block * kBlockSamples);
    };
    // Waits until the last block was played (the file grows as ALSA takes periods).
    std::vector<int16_t> played;
    size_t last_at = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        played = ReadS16(out);
        for (size_t at = 0; at + kBlockSamples <= played.size(); at += kBlockSamples) {
            if (block_at(played, at, blocks - 1)) {
                found = true;
                last_at = at;
                break;
            }
        }
    }
    player.Close();
    ASSERT_TRUE(found) << "the clip's last block never played; " << played.size() << " samples in the file";

    // Every clip block once, in order, up to the last one; other blocks
    // (comfort noise before the start) only outside the clip.
    size_t first_at = 0;
    while (first_at < last_at && !block_at(played, first_at, 0)) first_at += kBlockSamples;
    int expect = 0;
    for (size_t at = first_at; at <= last_at; at += kBlockSamples) {
        ASSERT_LT(expect, blocks);
        EXPECT_TRUE(block_at(played, at, expect)) << "block " << expect << " at sample " << at;
        ++expect;
    }
    EXPECT_EQ(expect, blocks);

    // sox measures the played stretch against the clip itself.
    const fs::path region = home.path() / "region.raw";
    std::ofstream(region, std::ios::binary)
        .write(reinterpret_cast<const char*>(played.data() + first_at), std::streamsize(want.size() * 2));
    const std::string raw = "-t raw -r 8000 -e signed-integer -b 16 -L -c 1 " + region.string();
    const std::string ul = "-t ul -r 8000 -c 1 " + clip.string();
    const double rms = SoxStat(raw, "RMS     amplitude"), rms_clip = SoxStat(ul, "RMS     amplitude");
    ASSERT_GT(rms, 0);
    ASSERT_GT(rms_clip, 0);
    EXPECT_LT(std::fabs(20 * std::log10(rms / rms_clip)), 1.0);
    const double freq = SoxStat(raw, "Rough   frequency");
    EXPECT_NEAR(freq, 440.0, 22.0);
}

// A device another program holds: playback and the microphone both answer 91
// ("Sound device is in use"), and open again once it is let go.
TEST(AlsaDevice, ABusyDeviceGives91UntilItIsLetGo) {
    platform::testing::TempDir files("alsa-held");
    const fs::path lock = files.path() / "card.lock";
    std::ofstream(lock).put('\n');
    testing::AlsaHome home(std::string("pcm_type.held { lib \"") + SOUNDPORT_HELD_PCM +
                           "\" }\npcm.!default { type held lock \"" + lock.string() + "\" }\n");
    ASSERT_TRUE(home.ok());
    platform::testing::ScopedEnv env_audio("SOUNDPORT_AUDIO", "alsa");

    auto open_both = [](int* out_error, int* in_error) {
        const bool out = OpenAlsaOutput(SampleFormat(), out_error) != nullptr;
        WaveInDevice mic;
        const bool in = mic.SetFormat(SampleFormat()) && mic.Open(nullptr, in_error);
        return out && in;
    };
    int out_error = -1, in_error = -1;
    const int holder = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_FALSE(open_both(&out_error, &in_error));
    EXPECT_EQ(out_error, qvaudioErrorAudioDeviceBusy);
    EXPECT_EQ(in_error, qvaudioErrorAudioDeviceBusy);
    ::close(holder);
    EXPECT_TRUE(open_both(&out_error, &in_error));
    EXPECT_EQ(out_error, 0);
    EXPECT_EQ(in_error, 0);
}

// The player's device by what the machine offers: the jitter device over a
// working output; without one (no such card, or a card another program holds)
// the wave-out device over the discarding sink, which keeps the clock's pace:
// on a clock that stands still the blocks wait, and they go as it moves.
TEST(PlayerDevice, WithoutAUsableOutputTheSoundIsDiscardedAtTheClocksPace) {
    platform::testing::TempDir files("player-device");
    ASSERT_TRUE(files.ok());
    const fs::path lock = files.path() / "card.lock";
    std::ofstream(lock).put('\n');
    const int holder = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    struct Case {
        std::string asoundrc;
        PlayerOutput expected;
    };
    const Case cases[] = {
        {"pcm.!default { type hw card 99 }\n", PlayerOutput::kDiscard},
        {std::string("pcm_type.held { lib \"") + SOUNDPORT_HELD_PCM + "\" }\npcm.!default { type held lock \"" +
             lock.string() + "\" }\n",
         PlayerOutput::kDiscard},
        {"pcm.!default { type file slave.pcm \"null\" file \"" + (files.path() / "out.raw").string() + "\" }\n",
         PlayerOutput::kJitter},
    };
    platform::testing::ScopedEnv env_audio("SOUNDPORT_AUDIO", nullptr);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.asoundrc);
        testing::AlsaHome home(k.asoundrc);
        ASSERT_TRUE(home.ok());
        platform::clock::FakeClock clock;
        PlayerOutput chosen{};
        std::unique_ptr<OutputDevice> device = OpenPlayerDevice(true, clock, &chosen);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(chosen, k.expected);
        if (chosen != PlayerOutput::kDiscard) continue;
        auto* wave_out = static_cast<WaveOutDevice*>(device.get());
        const SampleBlock block(SampleFormat(), std::vector<int16_t>(kBlockSamples, 100));
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(wave_out->Write(block));
        // The first block goes at once, the second waits in the sink for its 10 ms.
        for (int i = 0; i < 20000 && wave_out->Queued() > 3; ++i) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(wave_out->Queued(), 3u);
        for (int i = 0; i < 10000 && wave_out->Queued() > 0; ++i) {
            clock.advance(10ms);
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(wave_out->Queued(), 0u);
        device->Close();
    }
    ::close(holder);
}

}  // namespace
}  // namespace soundport
