// G.711 (ITU-T reference conversions on 16-bit samples) and the bit-rate meter.
#include "nvr/soundport/http/audio_signal.h"

#include <chrono>

namespace soundport {
namespace {

// Converts 16-bit samples to and from 8-bit G.711 codes and measures a bit rate from packet sizes.
// Both encoders find a sample's segment through one shared table, then pack sign, segment and a
// four-bit step. The meter keeps its entries in fixed arrays that Add and Rate both compact,
// without a lock, so callers must serialise them.
constexpr int kSegmentEnd[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};

// Returns the first segment whose end is not below x: 1000 gives 2. Values above 0x7FFF give 8,
// which callers must handle.
int Segment(int x) {
    for (int seg = 0; seg < 8; ++seg) {
        if (x <= kSegmentEnd[seg]) return seg;
    }
    return 8;
}

}  // namespace

// Example: 1000 is segment 2, step 15, so 0x2F ^ 0xD5 = 0xFA, which ALawToLinear turns back into
// 1008.
uint8_t LinearToALaw(int16_t sample) {
    int x = sample;
    int mask = 0xD5;
    if (x < 0) {
        mask = 0x55;
        x = -x - 8;
    }
    const int seg = Segment(x);
    if (seg >= 8) return uint8_t(0x7F ^ mask);
    // Division truncates toward zero, so -1..-7 (negative after the bias) give
    // step 0 instead of an arithmetic shift's 15.
    int code = seg << 4;
    code |= seg < 2 ? (x / 16) & 0x0F : (x >> (seg + 3)) & 0x0F;
    return uint8_t(code ^ mask);
}

int16_t ALawToLinear(uint8_t code) {
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    switch (seg) {
        case 0:
            t += 8;
            break;
        case 1:
            t += 0x108;
            break;
        default:
            t = (t + 0x108) << (seg - 1);
            break;
    }
    return int16_t((a & 0x80) ? t : -t);
}

// The 0x84 bias can push loud samples past the last segment: 32767 becomes 32899 and saturates.
// 1000 encodes to 0xCE, which decodes to 988.
uint8_t LinearToMuLaw(int16_t sample) {
    int x = sample;
    int mask = 0xFF;
    if (x < 0) {
        x = 0x84 - x;
        mask = 0x7F;
    } else {
        x += 0x84;
    }
    const int seg = Segment(x);
    if (seg >= 8) return uint8_t(0x7F ^ mask);
    return uint8_t(((seg << 4) | ((x >> (seg + 3)) & 0x0F)) ^ mask);
}

int16_t MuLawToLinear(uint8_t code) {
    const int u = ~code & 0xFF;
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}

uint32_t BitRateMeter::Tick() const {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(clock_->monotonic_now().time_since_epoch()).count());
}

uint32_t BitRateMeter::Age(uint32_t now, uint32_t tick) const {
    if (now >= tick) return now - tick;
    if (absolute_age_) return tick - now;
    // The tick counter wrapped between the entry and now.
    return tick - now - 1;
}

void BitRateMeter::Add(int bytes) {
    const uint32_t now = Tick();
    if (count_ < kMaxEntries) {
        ticks_[count_] = now;
        bytes_[count_] = bytes;
        ++count_;
    }
    (void)Rate(now);
}

// Compacts in place; kept never passes i, so no unread entry is overwritten. The divisor is always
// the full 5 s: 40000 bytes give 64000.
int BitRateMeter::Rate(int64_t now_arg) {
    const uint32_t now = now_arg < 0 ? Tick() : uint32_t(now_arg);
    int64_t sum = 0;
    int kept = 0;
    for (int i = 0; i < count_; ++i) {
        if (Age(now, ticks_[i]) >= kWindowMs) continue;
        sum += bytes_[i];
        ticks_[kept] = ticks_[i];
        bytes_[kept] = bytes_[i];
        ++kept;
    }
    count_ = kept;
    return int(8 * sum / 5);
}

}  // namespace soundport
