// Mixer volume over ALSA's simple mixer interface, or the null back end's mixer.
#include "nvr/soundport/audio/mixer_volume_control.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <memory>

#include "nvr/soundport/audio/audio_backend.h"
#include "nvr/soundport/qvaudio_error.h"

namespace soundport {
namespace {

// Sets the volume and mute of one mixer element through a small interface with an ALSA and an
// in-memory implementation. OpenElement picks between them by the configured back end, and
// MixerVolumeControl owns the result for its whole life. A volume change reads the range and the
// current channel values, scales the level, and writes the channels back in their old proportion.
// That proportion is kept in the mixer itself, not in the control. If no element was found, the
// control still exists, but its calls fail.
class AlsaMixerElement final : public MixerElement {
  public:
    AlsaMixerElement(snd_mixer_t* mixer, snd_mixer_elem_t* elem, bool capture)
        : mixer_(mixer), elem_(elem), capture_(capture) {}
    // The element belongs to the mixer handle, so closing the handle ends elem_ as well and it
    // needs no release of its own.
    ~AlsaMixerElement() override { snd_mixer_close(mixer_); }

    bool Range(long* min, long* max) override {
        return (capture_ ? snd_mixer_selem_get_capture_volume_range(elem_, min, max)
                         : snd_mixer_selem_get_playback_volume_range(elem_, min, max)) == 0;
    }
    int Channels() override {
        int n = 0;
        for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
            const auto ch = snd_mixer_selem_channel_id_t(c);
            if (capture_ ? snd_mixer_selem_has_capture_channel(elem_, ch)
                         : snd_mixer_selem_has_playback_channel(elem_, ch)) {
                // The highest channel present plus one, not a count: channels 0 and 3 give 4, so a
                // loop from 0 reaches both. The minimum of 1 leaves callers a channel to work on.
                n = c + 1;
            }
        }
        return std::max(n, 1);
    }
    bool Get(int channel, long* value) override {
        const auto ch = snd_mixer_selem_channel_id_t(channel);
        return (capture_ ? snd_mixer_selem_get_capture_volume(elem_, ch, value)
                         : snd_mixer_selem_get_playback_volume(elem_, ch, value)) == 0;
    }
    bool Set(int channel, long value) override {
        const auto ch = snd_mixer_selem_channel_id_t(channel);
        return (capture_ ? snd_mixer_selem_set_capture_volume(elem_, ch, value)
                         : snd_mixer_selem_set_playback_volume(elem_, ch, value)) == 0;
    }
    bool SetSwitch(bool on) override {
        // An element may have a volume but no switch; that counts as a failure, which SetMute
        // records as -1.
        if (capture_ ? !snd_mixer_selem_has_capture_switch(elem_)
                     : !snd_mixer_selem_has_playback_switch(elem_)) {
            return false;
        }
        return (capture_ ? snd_mixer_selem_set_capture_switch_all(elem_, on)
                         : snd_mixer_selem_set_playback_switch_all(elem_, on)) == 0;
    }

  private:
    snd_mixer_t* mixer_;
    snd_mixer_elem_t* elem_;
    bool capture_;
};

// Returns the first named element that has a volume in the wanted direction, or null. The open
// handle passes to the returned element; on the other paths it is closed here.
std::unique_ptr<MixerElement> OpenAlsaElement(bool capture) {
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
    if (snd_mixer_attach(mixer, "default") < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer) < 0) {
        snd_mixer_close(mixer);
        return nullptr;
    }
    // Named arrays: a list built inside the condition would be gone before the loop reads it.
    static constexpr std::array<const char*, 2> kCaptureNames = {"Capture", "Mic"};
    static constexpr std::array<const char*, 2> kPlaybackNames = {"Master", "PCM"};
    for (const char* name : capture ? kCaptureNames : kPlaybackNames) {
        snd_mixer_selem_id_t* id = nullptr;
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_selem_id_set_name(id, name);
        snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, id);
        // Finding the name is not enough: a "Master" without a playback volume is passed over and
        // "PCM" is tried.
        if (elem && (capture ? snd_mixer_selem_has_capture_volume(elem)
                             : snd_mixer_selem_has_playback_volume(elem))) {
            return std::make_unique<AlsaMixerElement>(mixer, elem, capture);
        }
    }
    snd_mixer_close(mixer);
    return nullptr;
}

// The null back end's mixer: two channels of 0..100 that remember what they
// were set to.
class NullMixerElement final : public MixerElement {
  public:
    bool Range(long* min, long* max) override {
        *min = 0, *max = 100;
        return true;
    }
    int Channels() override { return 2; }
    bool Get(int channel, long* value) override {
        if (channel < 0 || channel >= 2) return false;
        *value = values_[channel];
        return true;
    }
    bool Set(int channel, long value) override {
        if (channel < 0 || channel >= 2) return false;
        values_[channel] = value;
        return true;
    }
    bool SetSwitch(bool) override { return true; }

  private:
    long values_[2] = {100, 100};
};

std::unique_ptr<MixerElement> OpenElement(bool capture) {
    if (AudioBackendFromEnvironment() == AudioBackendKind::kNull) return std::make_unique<NullMixerElement>();
    return OpenAlsaElement(capture);
}

}  // namespace

MixerVolumeControl::MixerVolumeControl(int kind) : element_(OpenElement(kind == kMicrophone)) {
    // The device error is final, as nothing later clears it, and both setters return on it before
    // touching the null element_. A status of -1 does not bar later calls.
    status_ = element_ ? 0 : qvaudioErrorAudioDevice;
}

// The kind is ignored here because the caller has already chosen the element.
MixerVolumeControl::MixerVolumeControl(int, std::unique_ptr<MixerElement> element)
    : element_(std::move(element)) {
    status_ = element_ ? 0 : qvaudioErrorAudioDevice;
}

MixerVolumeControl::~MixerVolumeControl() = default;

bool MixerVolumeControl::SetVolume(int level) {
    if (status_ == qvaudioErrorAudioDevice) return false;
    long min = 0, max = 0;
    if (!element_->Range(&min, &max)) {
        status_ = -1;
        return false;
    }
    level = std::clamp(level, 0, 1000);
    const int n = element_->Channels();
    // The channels' current values give the balance; all zero keeps it even.
    std::vector<unsigned long> balance(size_t(n), 1);
    unsigned long largest = 1;
    {
        // The values are read before a channel is set, so a failing Get leaves the mixer as it
        // was.
        std::vector<unsigned long> current(size_t(n), 0);
        unsigned long m = 0;
        for (int c = 0; c < n; ++c) {
            long v = 0;
            if (!element_->Get(c, &v)) {
                status_ = -1;
                return false;
            }
            current[size_t(c)] = v > 0 ? (unsigned long)(v) : 0;
            m = std::max(m, current[size_t(c)]);
        }
        // With m = 0 the weights and the divisor stay 1, which avoids dividing by zero and sets
        // the channels equal. So a balance is lost once the channels have been turned down to 0.
        if (m != 0) {
            balance = current;
            largest = m;
        }
    }
    const unsigned long target =
        (unsigned long)(min) + (unsigned long)(max - min) * (unsigned long)(level) / 1000;
    for (int c = 0; c < n; ++c) {
        // Scales so that the loudest channel lands on target, rounding to nearest. Range 0..100 at
        // level 500 gives target 50; channels at 100 and 50 become 50 and (50 * 50 + 50) / 100 =
        // 25.
        const unsigned long v = (target * balance[size_t(c)] + largest / 2) / largest;
        // A failure here leaves the earlier channels at their new values.
        if (!element_->Set(c, long(v))) {
            status_ = -1;
            return false;
        }
    }
    return true;
}

bool MixerVolumeControl::SetMute(bool on) {
    if (status_ == qvaudioErrorAudioDevice) return false;
    // Inverted because the switch means that sound passes: muting turns it off.
    if (!element_->SetSwitch(!on)) {
        status_ = -1;
        return false;
    }
    return true;
}

}  // namespace soundport
