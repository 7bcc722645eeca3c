// Voice activity detector: energies, threshold, state machine, per-detector settings.
#include "nvr/soundport/audio/voice_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace soundport {
namespace {

std::vector<int16_t> ConstantSamples(int16_t v) {
    return std::vector<int16_t>(80, v);
}

std::vector<int16_t> SquareSamples(int16_t amplitude) {
    std::vector<int16_t> s(80);
    for (int i = 0; i < 80; ++i) s[size_t(i)] = int16_t(i % 2 ? amplitude : -amplitude);
    return s;
}

TEST(EnergyEstimator, BlockEnergyEdges) {
    EXPECT_EQ(EnergyEstimator::BlockEnergy(ConstantSamples(12345).data(), 80), 0);
    EXPECT_EQ(EnergyEstimator::BlockEnergy(ConstantSamples(-32768).data(), 80), 0);
    // 80 squares of 1024 / 1024 = 80.
    EXPECT_EQ(EnergyEstimator::BlockEnergy(SquareSamples(1024).data(), 80), 80 * 1024);
    // 79 x -32768 and one 32767: mean -31948; 32767 - mean = 64715 wraps to
    // -821, so the energy is (79 x 820^2 + 821^2) / 1024, not ~4.1 million.
    std::vector<int16_t> s(80, -32768);
    s[0] = 32767;
    EXPECT_EQ(EnergyEstimator::BlockEnergy(s.data(), 80), (79 * 820 * 820 + 821 * 821) / 1024);
}

TEST(EnergyEstimator, FirstThresholdAndDigitalSilence) {
    EnergyEstimator e;
    EXPECT_EQ(e.Threshold(), int64_t(50 * std::pow(8350.0, 0.81)));
    EXPECT_EQ(e.Threshold(), 75082);
    const auto zero = ConstantSamples(0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(e.Process(zero.data(), 80), kVoiceSilence);
    EXPECT_EQ(e.Weighted(), 0);
    EXPECT_EQ(e.Floor(), 0);
    EXPECT_EQ(e.Level(), 0.0f);
}

TEST(EnergyEstimator, OnsetVoiceHangoverAndReset) {
    EnergyEstimator e;
    const auto loud = SquareSamples(8000);
    const auto quiet = ConstantSamples(0);
    EXPECT_EQ(e.Process(loud.data(), 80), kVoiceOnset);
    EXPECT_EQ(e.Process(loud.data(), 80), kVoiceOnset);
    EXPECT_EQ(e.Process(loud.data(), 80), kVoiceActive);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(e.Process(loud.data(), 80), kVoiceActive);
    // The weighted history keeps the first quiet blocks loud; then the
    // hangover: its first block and 150 more, then silence and a reset.
    int voiced = 0;
    while (e.Process(quiet.data(), 80) == kVoiceActive) ++voiced;
    EXPECT_LE(voiced, 4);
    int hangover = 1;
    int cls;
    while ((cls = e.Process(quiet.data(), 80)) == kVoiceHangover) ++hangover;
    EXPECT_EQ(hangover, kDefaultHangover + 1);
    EXPECT_EQ(cls, kVoiceSilence);
    // The reset took the threshold from the quiet floor (0 -> the 652 minimum).
    EXPECT_EQ(e.Threshold(), int64_t(50 * std::pow(652.0, 0.81)));
    EXPECT_EQ(e.Floor(), EnergyEstimator::kInitialFloor);
}

TEST(VoiceActivityDetector, SettingsStayWithTheirDetector) {
    VoiceActivityDetector capture, speaker;
    EXPECT_EQ(capture.Classify(ConstantSamples(0).data(), 80), kVoiceNoDetector);
    capture.SetSensitivity(5000);
    ASSERT_TRUE(capture.Init());
    ASSERT_TRUE(speaker.Init());
    // Speech-like energy: voice for the speaker's default sensitivity, below
    // the capture's raised threshold.
    const auto speech = SquareSamples(2000);
    int capture_class = 0, speaker_class = 0;
    for (int i = 0; i < 4; ++i) {
        capture_class = capture.Classify(speech.data(), 80);
        speaker_class = speaker.Classify(speech.data(), 80);
    }
    EXPECT_EQ(speaker_class, kVoiceActive);
    EXPECT_EQ(capture_class, kVoiceSilence);
    EXPECT_GT(speaker.GetLevel(), 0.0f);
    EXPECT_TRUE(capture.Close());
    EXPECT_EQ(capture.Classify(speech.data(), 80), kVoiceNoDetector);
}

}  // namespace
}  // namespace soundport
