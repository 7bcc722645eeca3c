// Mixer volume: the balance rule on a recorded element, and ALSA without a card.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "nvr/soundport/audio/mixer_volume_control.h"
#include "nvr/soundport/qvaudio_error.h"
#include "nvr/soundport/tests/alsa_home.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace soundport {
namespace {

struct RecordedElement : MixerElement {
    std::map<int, long> values;
    bool switched_on = true;
    bool Range(long* min, long* max) override {
        *min = 0;
        *max = 0xFFFF;
        return true;
    }
    int Channels() override { return 2; }
    bool Get(int c, long* v) override {
        *v = values[c];
        return true;
    }
    bool Set(int c, long v) override {
        values[c] = v;
        return true;
    }
    bool SetSwitch(bool on) override {
        switched_on = on;
        return true;
    }
};

TEST(Mixer, VolumeKeepsTheBalance) {
    auto e = std::make_unique<RecordedElement>();
    RecordedElement* rec = e.get();
    rec->values = {{0, 0x8000}, {1, 0x4000}};
    MixerVolumeControl m(MixerVolumeControl::kSpeaker, std::move(e));
    ASSERT_EQ(m.Status(), 0);
    ASSERT_TRUE(m.SetVolume(500));
    // 0xFFFF x 500 / 1000 = 32767 on the loudest channel, half of it on the other.
    EXPECT_EQ(rec->values[0], 32767);
    EXPECT_EQ(rec->values[1], (32767 * 0x4000 + 0x4000) / 0x8000);
    ASSERT_TRUE(m.SetMute(true));
    EXPECT_FALSE(rec->switched_on);
    // Both channels at 0: the balance is even again.
    rec->values = {{0, 0}, {1, 0}};
    ASSERT_TRUE(m.SetVolume(1000));
    EXPECT_EQ(rec->values[0], 0xFFFF);
    EXPECT_EQ(rec->values[1], 0xFFFF);
}

TEST(Mixer, NoCardAnswers90AndTheNullBackEndHasOne) {
    // A default device without a mixer: ALSA's file plug-in over null.
    testing::AlsaHome home(
        "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" format \"raw\" }\n"
        "ctl.!default { type hw card 99 }\n");
    for (const char* backend : {"alsa", "null"}) {
        platform::testing::ScopedEnv audio("SOUNDPORT_AUDIO", backend);
        const bool null = backend == std::string("null");
        for (int kind : {MixerVolumeControl::kSpeaker, MixerVolumeControl::kMicrophone}) {
            SCOPED_TRACE(std::string(backend) + " " + std::to_string(kind));
            MixerVolumeControl m(kind);
            EXPECT_EQ(m.Status(), null ? 0 : qvaudioErrorAudioDevice);
            EXPECT_EQ(m.SetVolume(500), null);
            EXPECT_EQ(m.SetMute(true), null);
        }
    }
}

}  // namespace
}  // namespace soundport
