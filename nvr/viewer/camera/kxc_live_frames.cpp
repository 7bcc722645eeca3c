// Frame-level rules of the live image threads.
#include "nvr/viewer/camera/kxc_live_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

// Answers -1 to drop the last byte, 1 to append D9, and 0 to leave the frame alone. An end of FF
// D9 00 gives -1, an end of 12 34 FF gives 1. The first test wins, so FF D9 FF loses its last byte
// instead of gaining one.
int kxc_JpegEndRepair(const uint8_t* data, size_t n) {
    if (data == nullptr || n < 3) return 0;
    if (data[n - 3] == 0xFF && data[n - 2] == 0xD9) return -1;
    if (data[n - 1] == 0xFF) return 1;
    return 0;
}

// Looks for the first FF E0 pair after the two opening bytes and takes the byte seven places on: a
// pair at offset 2 gives the byte at offset 9. The answer is 0 without such a pair or when the
// data ends too early.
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
    // A measurement of 0 means there is no rate yet. It is taken as exactly on target, so the
    // output is 0 and the pause stays as it is.
    if (m == 0) m = previous_ = s;
    if (std::fabs(m - s) / s < dead_band_) {
        previous_ = m;
        return 0;
    }
    // Errors are relative to the set point: with 500 wanted and 400 measured, e is 0.2. Too slow
    // is positive, too fast negative, and the two directions are weighted separately below.
    const double e = (s - m) / s, e_prev = (s - previous_) / s;
    double out = gain_ * (p_ * e + i_ * dt_ * (e + e_prev) / 2 + d_ * (e - e_prev) / (2 * dt_));
    out *= out > 0 ? positive_ : negative_;
    previous_ = m;
    return out;
}

void PictureInfoCal::Add(size_t size, int64_t now_ms) {
    if (ring_.size() == 10) ring_.erase(ring_.begin());
    ring_.push_back({size, now_ms});
    // A negative average means no frame yet, so the first size is taken whole. Later sizes count
    // half: 1000 and then 2000 give 1500.
    average_ = average_ < 0 ? double(size) : (double(size) + average_) / 2;
}

// Answers frames per second times 100, from the last ten frames at most. Ten frames spread over
// 900 ms make 9 intervals, or 10 a second, so 1000. Fewer than two frames, or no time between
// them, give 0.
double PictureInfoCal::Rate(int64_t now_ms) const {
    if (ring_.size() < 2) return 0;
    const double count = double(ring_.size());
    const double span = double(ring_.back().ms - ring_.front().ms) / 1000.0;
    if (span <= 0) return 0;
    double r = (count - 1) / span;
    const double since = double(now_ms - ring_.back().ms) / 1000.0;
    // When the next frame is overdue, the waiting time lowers the rate. In the same example, 500
    // ms after the last frame, it is 10 / (0.5 + 0.9), about 7.14 a second.
    if (since > 1 / r) r = count / (since + (count - 1) / r);
    return r * 100;
}

void PictureInfoCal::Reset() {
    ring_.clear();
    average_ = -1;
}

kxc_StillPacer::kxc_StillPacer(double rate) {
    // Written as a negation so that NaN falls back to 1 as well as zero and negative rates. A rate
    // of 5 gives a set point of 500, a step of 0.2 s and a first pause of 200 ms.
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
    // A positive output shortens the pause, a negative one lengthens it: 200 ms with an output of
    // 30 becomes 170 ms. Each frame corrects the pause left by the one before.
    const double pause = std::round(double(pause_ms_) - out);
    pause_ms_ = int32_t(std::clamp(pause, 0.0, 10000.0));
    return pause_ms_;
}

// Gathers whole boxes until an "mdat" box closes the fragment, so boxes that come before it stay
// in front of its data. Only Complete leaves a usable fragment; the other results may leave part
// of one.
kxc_FragmentResult kxc_ReadMpeg4Fragment(const std::function<bool(uint8_t*, size_t)>& read,
                                         std::vector<uint8_t>& fragment, size_t cap) {
    fragment.clear();
    for (;;) {
        uint8_t head[8];
        if (!read(head, 8)) return kxc_FragmentResult::Ended;
        // The box size is big-endian and includes the 8 header bytes: 00 00 01 10 means 272, so
        // 264 more bytes follow.
        const size_t size = size_t(head[0]) << 24 | size_t(head[1]) << 16 | size_t(head[2]) << 8 | head[3];
        // 0 ("to the end") and 1 (a 64-bit size) are not taken from a camera.
        if (size < 8 || size > cap || fragment.size() + size > cap) return kxc_FragmentResult::Error;
        const size_t at = fragment.size();
        fragment.resize(at + size);
        std::memcpy(fragment.data() + at, head, 8);
        if (!read(fragment.data() + at + 8, size - 8)) return kxc_FragmentResult::Ended;
        if (std::memcmp(head + 4, "mdat", 4) == 0) return kxc_FragmentResult::Complete;
        // The movie and fragment boxes hold boxes of their own: each must fit
        // in its parent with a size of 8 or more, as a decoder walks them.
        if (std::memcmp(head + 4, "moov", 4) == 0 || std::memcmp(head + 4, "moof", 4) == 0) {
            const uint8_t* p = fragment.data() + at + 8;
            // The child sizes must add up exactly to the parent's content. With 100 bytes inside,
            // children of 60 and 40 pass, while 60 and 41 are an error. As no child may exceed
            // `left`, the subtraction cannot wrap.
            for (size_t left = size - 8; left > 0;) {
                if (left < 8) return kxc_FragmentResult::Error;
                const size_t child = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
                if (child < 8 || child > left) return kxc_FragmentResult::Error;
                p += child;
                left -= child;
            }
        }
    }
}

// Where `name` occurs in `line`, letters compared without case (header
// names are not case-sensitive: ffmpeg writes "Content-length").
static size_t ifind(std::string_view line, std::string_view name) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i + name.size() <= line.size(); ++i) {
        size_t k = 0;
        while (k < name.size() && low(line[i + k]) == low(name[k])) ++k;
        if (k == name.size()) return i;
    }
    return std::string_view::npos;
}

// The number after `name` and ": " in `line` (at its start unless
// `anywhere`), by the C-library rule; nullopt when the line is another.
static std::optional<int64_t> header_number(std::string_view line, std::string_view name, bool anywhere) {
    size_t at = ifind(line, name);
    if (!anywhere && at != 0) at = std::string_view::npos;
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + name.size());
    // Colon and blank must follow the name directly, so "Content-Length:5" does not count as this
    // header.
    if (!rest.starts_with(": ")) return std::nullopt;
    rest.remove_prefix(2);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    int64_t v = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') break;
        // Held to 2^40 after each digit, so a long run of digits cannot overflow; checked() then
        // judges the value.
        v = std::min<int64_t>(v * 10 + (c - '0'), int64_t(1) << 40);
    }
    return negative ? -v : v;
}

static bool blank(std::string_view line) { return line == "\r\n" || line == "\n" || line == "\r" || line.empty(); }

// Answers the image size, 0 when no image is announced or the stream ends, and -1 for a size that
// is negative or above the frame limit. If the length line occurs twice, the later one counts.
int64_t kxc_ReadPartHeader(kxc_PartFormat format, std::string_view tag,
                           const std::function<bool(std::string&)>& read_line) {
    int64_t size = 0;
    std::string line;
    auto checked = [](int64_t n) { return n < 0 || n > int64_t(kxc_kMaxJpegFrame) ? -1 : n; };
    if (format != kxc_PartFormat::Maker) {
        const std::string_view name = format == kxc_PartFormat::Sony ? "DataLen" : "Content-Length";
        // At most ten lines are read, and the name may stand anywhere in a line. The Maker format
        // below has no line limit but wants the name at the line's start.
        for (int i = 0; i < 10 && read_line(line); ++i) {
            if (blank(line)) break;
            if (auto n = header_number(line, name, true)) size = *n;
        }
        return checked(size);
    }
    const std::string closing = "--" + std::string(tag) + "--";
    while (read_line(line)) {
        if (line.starts_with(closing)) return 0;
        if (blank(line)) return checked(size);
        if (auto n = header_number(line, "Content-Length", false)) size = *n;
    }
    return 0;
}
