// MixerVolumeControl: the system mixer's volume and mute for the speaker
// (ALSA's "Master", else "PCM" playback) or the microphone ("Capture", else
// "Mic"), keeping the balance between channels. Status 90 when the default
// card has no mixer or no such element; volume calls then fail, while playing
// needs no mixer at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace soundport {

// The element's controls as a mixer back end offers them.
class MixerElement {
  public:
    virtual ~MixerElement() = default;
    virtual bool Range(long* min, long* max) = 0;
    virtual int Channels() = 0;
    virtual bool Get(int channel, long* value) = 0;
    virtual bool Set(int channel, long value) = 0;
    virtual bool SetSwitch(bool on) = 0;  // on = sound passes (not muted)
};

class MixerVolumeControl {
  public:
    enum Kind { kSpeaker = 0, kMicrophone = 1 };
    // Opens the default card's mixer (ALSA), or with SOUNDPORT_AUDIO=null the
    // null back end's.
    explicit MixerVolumeControl(int kind);
    // With an element of the caller's (the null back end, tests).
    MixerVolumeControl(int kind, std::unique_ptr<MixerElement> element);
    ~MixerVolumeControl();

    // level 0..1000.
    bool SetVolume(int level);
    bool SetMute(bool on);
    int Status() const { return status_; }

  private:
    std::unique_ptr<MixerElement> element_;
    int status_ = 0;  // 0 ok, -1 failure, 90 no mixer
};

}  // namespace soundport
