// Helpers of the audio clip tests: a mu-law tone, audio blocks as the socket
// layer queues them, and reading a clip's sound back.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "nvr/lib/clipstore/clipstore.h"
#include "platform/text/utf.h"
#include "recording_rig.h"

namespace audiorig {

// G.711 mu-law of one 16-bit linear sample.
inline uint8_t mulaw(int16_t linear) {
    constexpr int kBias = 0x84, kClip = 32635;
    int pcm = linear;
    const int sign = pcm < 0 ? 0x80 : 0;
    if (pcm < 0) pcm = -pcm;
    if (pcm > kClip) pcm = kClip;
    pcm += kBias;
    int exponent = 7;
    for (int mask = 0x4000; (pcm & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (pcm >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

// `n` bytes of a 440 Hz tone at 8000/s, from sample `from` on.
inline std::vector<uint8_t> tone(size_t from, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] =
            mulaw(static_cast<int16_t>(9000.0 * std::sin(2.0 * M_PI * 440.0 * double(from + i) / 8000.0)));
    return out;
}

// An audio block: its kind byte, five more header bytes, then the sound.
inline std::vector<uint8_t> block(const std::vector<uint8_t>& sound, uint8_t kind = 1) {
    std::vector<uint8_t> b(6, 0);
    b[0] = kind;
    b.insert(b.end(), sound.begin(), sound.end());
    return b;
}

inline int write_block(rerig::Camera& cam, const std::vector<uint8_t>& b, const ReTime& t) {
    ReFrameIn f;
    f.kind = 2;
    f.data = b.data();
    f.length = static_cast<uint32_t>(b.size());
    f.time = t;
    return re_WriteFrameData(cam.drive.get(), &cam.cf, f);
}

struct ClipCloser {
    void operator()(VF_FILE* f) const { (void)VF_Close(f); }
};
using ClipPtr = std::unique_ptr<VF_FILE, ClipCloser>;

inline ClipPtr open_read_only(const std::string& path) {
    return ClipPtr(VF_OpenReadOnly(platform::text::utf8_to_utf16(path).c_str()));
}

// The whole sound track through the clip store's reader, run after run.
inline std::vector<uint8_t> sound_of(VF_FILE* clip) {
    std::vector<uint8_t> out;
    int64_t start = 0;
    for (int runs = 0; runs < 1000; ++runs) {
        std::vector<uint8_t> buf(1 << 22);
        int64_t length = INT64_MAX;
        uint32_t size = static_cast<uint32_t>(buf.size());
        if (VF_LoadMuLaw(clip, &start, &length, buf.data(), &size) != 0 || size == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + size);
        if (length <= 0) break;
        start += length;
    }
    return out;
}

// The sound track as ffmpeg extracts it, copied without decoding.
inline std::string ffmpeg_sound(const std::string& path) {
    return rerig::run("ffmpeg -v error -i '" + path + "' -map 0:a -c:a copy -f mulaw - 2>/dev/null");
}

inline std::string ffprobe_audio(const std::string& path) {
    return rerig::run(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
        "-of csv=p=0 '" +
        path + "' 2>/dev/null");
}

}  // namespace audiorig
