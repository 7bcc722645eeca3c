// Shared helpers of the FrameDecoder module tests: ffmpeg streams cut into the blocks a
// recorded stream delivers, time stamps, camera-style MP4 boxes, bounded waits, and the
// reference picture as a bottom-up 24-bit DIB.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nvr/lib/framedecoder/core/tests/decoder_test_support.h"
#include "platform/endian/endian.h"

namespace framedecoder::playback::testing {

using Bytes = std::vector<uint8_t>;
using ::framedecoder::testing::TempDir;

// Polls cond every 2 ms for at most the bound (generous: the tests run under sanitizers).
inline bool WaitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::array<uint8_t, 16> MakeStamp(uint32_t seconds, uint16_t ms, uint8_t mark = 0) {
    std::array<uint8_t, 16> s{};
    platform::endian::store_le32(s.data(), seconds);
    platform::endian::store_le16(s.data() + 8, ms);
    s[15] = mark;  // passed through unread
    return s;
}

// The stamp of frame i of a stream at periodMs per frame, starting at 10 s.
inline std::array<uint8_t, 16> FrameStamp(size_t i, uint32_t periodMs) {
    const uint64_t t = 10000 + uint64_t(i) * periodMs;
    return MakeStamp(uint32_t(t / 1000), uint16_t(t % 1000));
}

inline size_t StampIndex(const uint8_t* stamp, uint32_t periodMs) {
    const uint64_t t =
        uint64_t(platform::endian::load_le32(stamp)) * 1000 + platform::endian::load_le16(stamp + 8);
    return size_t((t - 10000) / periodMs);
}

// Cuts an elementary stream into one block per coded picture, as recorded playback delivers
// it: the first block holds the headers and the first picture, a group-of-VOP header goes
// with the picture behind it. Headers that ffmpeg repeats in front of each I picture are left
// out: a session sees them only at its start (a new sequence starts a new session), and a
// running engine would take them for a frame of their own.
inline std::vector<Bytes> SplitPictures(const Bytes& s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1 || s[i + 3] != 0xB6) continue;
        size_t at = i;
        // A GOV right in front belongs to this picture.
        for (size_t j = (i >= 32 ? i - 32 : 0); j + 3 < i; ++j)
            if (s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 1 && s[j + 3] == 0xB3) at = j;
        starts.push_back(at);
    }
    std::vector<Bytes> blocks;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t from = k == 0 ? 0 : starts[k];
        const size_t to = k + 1 < starts.size() ? starts[k + 1] : s.size();
        size_t cut = to;
        for (size_t j = from + 4; j + 3 < to; ++j)
            if (s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 1 && s[j + 3] == 0xB0) {
                cut = j;
                break;
            }
        blocks.emplace_back(s.begin() + long(from), s.begin() + long(cut));
    }
    return blocks;
}

// 0 for an I picture, 1 for a P picture, from the block's picture header.
inline int PictureType(const Bytes& block) {
    for (size_t i = 0; i + 4 < block.size(); ++i)
        if (block[i] == 0 && block[i + 1] == 0 && block[i + 2] == 1 && block[i + 3] == 0xB6)
            return block[i + 4] >> 6;
    return -1;
}

// The stream headers in front of the first GOV or picture.
inline Bytes StreamHeaders(const Bytes& s) {
    for (size_t i = 4; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] == 0xB3 || s[i + 3] == 0xB6))
            return Bytes(s.begin(), s.begin() + long(i));
    return s;
}

// ---------------------------------------------------------------- camera-style MP4 boxes

inline void PutBe32(Bytes& b, uint32_t v) {
    const uint8_t x[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    b.insert(b.end(), x, x + 4);
}

inline Bytes Box(const char* type, const Bytes& payload) {
    Bytes b;
    PutBe32(b, uint32_t(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A descriptor with a one-byte length, or (wide) the four-byte form: seven bits a byte, the
// top bit set on all but the last.
inline Bytes Descriptor(uint8_t tag, const Bytes& body, bool wide) {
    Bytes b{tag};
    const size_t n = body.size();
    if (wide)
        b.insert(b.end(), {uint8_t(0x80 | ((n >> 21) & 0x7F)), uint8_t(0x80 | ((n >> 14) & 0x7F)),
                           uint8_t(0x80 | ((n >> 7) & 0x7F))});
    b.push_back(uint8_t(wide ? (n & 0x7F) : n));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes Esds(const Bytes& decoderInfo, bool wideLengths = false) {
    const Bytes config =
        Cat({Bytes{0x20, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Descriptor(0x05, decoderInfo, wideLengths)});
    const Bytes es =
        Cat({Bytes{0, 1, 0}, Descriptor(0x04, config, wideLengths), Descriptor(0x06, {0x02}, wideLengths)});
    return Box("esds", Cat({Bytes{0, 0, 0, 0}, Descriptor(0x03, es, wideLengths)}));
}

struct InitLayout {
    uint32_t timeScale = 90000;
    uint32_t trexDuration = 3600;
    std::vector<std::pair<uint32_t, uint32_t>> stts;  // {count, delta}
    bool wideDescriptors = false;
    bool withMdat = true;
};

// moov { trak { mdia { mdhd, minf { stbl { stsd { mp4v { esds } }, stts } } } }, mvex { trex } }
// and an mdat carrying the first pictures, as the camera lays its initialisation segment out.
inline Bytes InitSegment(const Bytes& headers, const Bytes& mdatPayload, const InitLayout& layout = {}) {
    Bytes mdhd{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutBe32(mdhd, layout.timeScale);
    PutBe32(mdhd, 0);
    mdhd.insert(mdhd.end(), {0x55, 0xC4, 0, 0});
    Bytes mp4v(78, 0);
    const Bytes visual = Box("mp4v", Cat({mp4v, Esds(headers, layout.wideDescriptors)}));
    Bytes stsd{0, 0, 0, 0, 0, 0, 0, 1};
    Bytes stts{0, 0, 0, 0};
    PutBe32(stts, uint32_t(layout.stts.size()));
    for (auto [count, delta] : layout.stts) {
        PutBe32(stts, count);
        PutBe32(stts, delta);
    }
    const Bytes stbl = Box("stbl", Cat({Box("stsd", Cat({stsd, visual})), Box("stts", stts)}));
    const Bytes trak = Box("trak", Box("mdia", Cat({Box("mdhd", mdhd), Box("minf", stbl)})));
    Bytes trex{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
    PutBe32(trex, layout.trexDuration);
    PutBe32(trex, 0);
    PutBe32(trex, 0);
    const Bytes moov = Box("moov", Cat({trak, Box("mvex", Box("trex", trex))}));
    return layout.withMdat ? Cat({moov, Box("mdat", mdatPayload)}) : moov;
}

struct TrunLayout {
    std::vector<uint32_t> durations;  // one per sample; empty with sampleCount for defaults
    uint32_t sampleCount = 0;
    bool withSizes = true;
};

// moof { traf { tfhd, trun } } mdat. tfhdDuration 0 leaves the trex default in force.
inline Bytes Fragment(const Bytes& payload, const TrunLayout& trun, uint32_t tfhdDuration = 0,
                      uint32_t tfhdFlags = 0) {
    Bytes tfhd;
    PutBe32(tfhd, tfhdFlags | (tfhdDuration != 0 ? 0x000008u : 0u));
    PutBe32(tfhd, 1);
    if (tfhdFlags & 0x000001) {
        PutBe32(tfhd, 0);
        PutBe32(tfhd, 0);
    }
    if (tfhdFlags & 0x000002) PutBe32(tfhd, 1);
    if (tfhdDuration != 0) PutBe32(tfhd, tfhdDuration);
    const uint32_t count = trun.durations.empty() ? trun.sampleCount : uint32_t(trun.durations.size());
    uint32_t flags = 0x000001;
    if (!trun.durations.empty()) flags |= 0x000100;
    if (trun.withSizes) flags |= 0x000200;
    Bytes t;
    PutBe32(t, flags);
    PutBe32(t, count);
    PutBe32(t, 0);  // data offset
    for (uint32_t i = 0; i < count; ++i) {
        if (!trun.durations.empty()) PutBe32(t, trun.durations[i]);
        if (trun.withSizes) PutBe32(t, 100);
    }
    const Bytes moof = Box("moof", Box("traf", Cat({Box("tfhd", tfhd), Box("trun", t)})));
    return Cat({moof, Box("mdat", payload)});
}

// ---------------------------------------------------------------- reference pictures

// ffmpeg's planar decode of one picture as a bottom-up 24-bit DIB (rows padded to 4 bytes),
// converted with the full-range BT.601 equations in floating point, each chroma sample
// serving its 2x2 pixels.
inline Bytes ReferenceDib(const uint8_t* yuv, int w, int h) {
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    Bytes dib(stride * size_t(h), 0);
    const uint8_t* cb = yuv + size_t(w) * h;
    const uint8_t* cr = cb + size_t(w / 2) * (h / 2);
    auto clip = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); };
    for (int y = 0; y < h; ++y) {
        uint8_t* line = dib.data() + size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const double Y = yuv[size_t(y) * w + x];
            const double U = cb[size_t(y / 2) * (w / 2) + x / 2] - 128.0;
            const double V = cr[size_t(y / 2) * (w / 2) + x / 2] - 128.0;
            line[3 * x + 0] = clip(Y + 1.772 * U);
            line[3 * x + 1] = clip(Y - 0.344136 * U - 0.714136 * V);
            line[3 * x + 2] = clip(Y + 1.402 * V);
        }
    }
    return dib;
}

}  // namespace framedecoder::playback::testing
