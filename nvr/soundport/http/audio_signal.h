// Signal arithmetic the audio paths share: G.711 A-law and mu-law on 16-bit
// samples, and a meter that turns packet sizes into a bit rate over 5 s.
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"

namespace soundport {

// The 16-bit reference conversions, without clipping: mu-law saturates to
// 0x80 / 0x00 at the ends.
uint8_t LinearToALaw(int16_t sample);
int16_t ALawToLinear(uint8_t code);
uint8_t LinearToMuLaw(int16_t sample);
int16_t MuLawToLinear(uint8_t code);

// Up to 512 (tick in ms, bytes) entries; the rate counts those younger than
// 5000 ms. Ticks are a 32-bit millisecond count from the given clock.
class BitRateMeter {
  public:
    static constexpr int kMaxEntries = 512;
    static constexpr uint32_t kWindowMs = 5000;

    explicit BitRateMeter(const platform::clock::Clock& clock = platform::clock::real_clock())
        : clock_(&clock) {}

    // Set by the owning session at start: ages are absolute differences.
    void SetAbsoluteAge(bool on) { absolute_age_ = on; }
    void Clear() { count_ = 0; }
    int Count() const { return count_; }

    // Records `bytes` at the current tick (when room is left), then drops old entries.
    void Add(int bytes);
    // Bits per second over the window at `now` (-1: the current tick); old entries go.
    int Rate(int64_t now = -1);

    uint32_t Tick() const;

  private:
    uint32_t Age(uint32_t now, uint32_t tick) const;

    const platform::clock::Clock* clock_;
    uint32_t ticks_[kMaxEntries]{};
    int bytes_[kMaxEntries]{};
    int count_ = 0;
    bool absolute_age_ = false;
};

}  // namespace soundport
