// Frame-level rules of the live image threads.
#include "nvr/viewer/camera/kxc_live_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int kxc_JpegEndRepair(const uint8_t* data, size_t n) {
    if (data == nullptr || n < 3) return 0;
    if (data[n - 3] == 0xFF && data[n - 2] == 0xD9) return -1;
    if (data[n - 1] == 0xFF) return 1;
    return 0;
}

int32_t kxc_MuxCameraNumber(const uint8_t* data, size_t n) {
    if (data == nullptr) return 0;
    for (size_t i = 2; i + 1 < n; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xE0) return i + 7 < n ? data[i + 7] : 0;
    return 0;
}

double PidControl::Compute(double m) {
    const double s = set_point_;
    if (dt_ == 0 || s <= 0) return 0;
    accumulated_ += dt_;
    if (m == 0) m = previous_ = s;
    if (std::fabs(m - s) / s < dead_band_) {
        previous_ = m;
        return 0;
    }
    const double e = (s - m) / s, e_prev = (s - previous_) / s;
    double out = gain_ * (p_ * e + i_ * dt_ * (e + e_prev) / 2 + d_ * (e - e_prev) / (2 * dt_));
    out *= out > 0 ? positive_ : negative_;
    previous_ = m;
    return out;
}

void PictureInfoCal::Add(size_t size, int64_t now_ms) {
    if (ring_.size() == 10) ring_.erase(ring_.begin());
    ring_.push_back({size, now_ms});
    average_ = average_ < 0 ? double(size) : (double(size) + average_) / 2;
}

double PictureInfoCal::Rate(int64_t now_ms) const {
    if (ring_.size() < 2) return 0;
    const double count = double(ring_.size());
    const double span = double(ring_.back().ms - ring_.front().ms) / 1000.0;
    if (span <= 0) return 0;
    double r = (count - 1) / span;
    const double since = double(now_ms - ring_.back().ms) / 1000.0;
    if (since > 1 / r) r = count / (since + (count - 1) / r);
    return r * 100;
}

void PictureInfoCal::Reset() {
    ring_.clear();
    average_ = -1;
}

kxc_StillPacer::kxc_StillPacer(double rate) {
    if (!(rate > 0)) rate = 1;
    pid_.SetPoint(rate * 100);
    pid_.SetTimeStep(1 / rate);
    pause_ms_ = int32_t(1000 / rate);
}

int32_t kxc_StillPacer::AfterFrame(size_t size, int64_t now_ms) {
    meter_.Add(size, now_ms);
    const double measured = std::trunc(meter_.Rate(now_ms));
    if (previous_ms_ >= 0) pid_.SetTimeStep(double(now_ms - previous_ms_) / 1000.0);
    previous_ms_ = now_ms;
    const double out = pid_.Compute(measured);
    const double pause = std::round(double(pause_ms_) - out);
    pause_ms_ = int32_t(std::clamp(pause, 0.0, 10000.0));
    return pause_ms_;
}

kxc_FragmentResult kxc_ReadMpeg4Fragment(const std::function<bool(uint8_t*, size_t)>& read,
                                         std::vector<uint8_t>& fragment, size_t cap) {
    fragment.clear();
    for (;;) {
        uint8_t head[8];
        if (!read(head, 8)) return kxc_FragmentResult::Ended;
        const size_t size = size_t(head[0]) << 24 | size_t(head[1]) << 16 | size_t(head[2]) << 8 | head[3];
        // 0 ("to the end") and 1 (a 64-bit size) are not taken from a camera.
        if (size < 8 || size > cap || fragment.size() + size > cap) return kxc_FragmentResult::Error;
        const size_t at = fragment.size();
        fragment.resize(at + size);
        std::memcpy(fragment.data() + at, head, 8);
        if (!read(fragment.data() + at + 8, size - 8)) return kxc_FragmentResult::Ended;
        if (std::memcmp(head + 4, "mdat", 4) == 0) return kxc_FragmentResult::Complete;
    }
}
