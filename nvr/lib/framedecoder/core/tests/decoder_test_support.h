// Shared helpers of the decoder core tests: ffmpeg as the stream maker and reference
// decoder (skipped when missing, a failure under CI=true), a planar capture output, PSNR.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nvr/lib/framedecoder/core/bit_in.h"
#include "nvr/lib/framedecoder/core/frame_splitter.h"
#include "nvr/lib/framedecoder/core/sd_visual_object.h"
#include "nvr/lib/framedecoder/core/video_dec.h"
#include "nvr/lib/framedecoder/core/video_out.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace framedecoder::testing {

using ::platform::testing::TempDir;

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs ffmpeg quietly; true on success.
inline bool Ffmpeg(const std::string& args) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + args + " </dev/null >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Makes a stream from a lavfi source: `source` like "testsrc2=size=352x288:rate=25".
inline std::vector<uint8_t> MakeStream(const TempDir& dir, const std::string& source, int frames,
                                       const std::string& codecArgs, const std::string& name = "s.m4v") {
    const auto out = dir.path() / name;
    const std::string fmt = name.ends_with(".h263") ? "h263" : "m4v";
    if (!Ffmpeg("-f lavfi -i " + source + " -frames:v " + std::to_string(frames) + " " + codecArgs + " -f " +
                fmt + " " + out.string()))
        return {};
    return ReadFile(out);
}

// ffmpeg's own decode of a stream as planar 4:2:0 frames.
inline std::vector<uint8_t> ReferenceDecode(const TempDir& dir, const std::string& name) {
    const auto out = dir.path() / (name + ".yuv");
    if (!Ffmpeg("-i " + (dir.path() / name).string() + " -f rawvideo -pix_fmt yuv420p " + out.string()))
        return {};
    return ReadFile(out);
}

// ffmpeg arguments for MPEG quantisation with loaded intra and inter matrices (neither is
// the default one): two 64-byte tables in the VOL.
inline const std::string kLoadedMatrixArgs =
    "-mpeg_quant 1 -intra_matrix "
    "8,11,14,17,20,23,26,29,10,13,16,19,22,25,28,31,12,15,18,21,24,27,30,33,14,17,20,23,26,29,32,35,16,19,"
    "22,25,28,31,34,37,18,21,24,27,30,33,36,39,20,23,26,29,32,35,38,41,22,25,28,31,34,37,40,43 "
    "-inter_matrix "
    "16,17,18,19,20,21,22,23,19,20,21,22,23,24,25,26,22,23,24,25,26,27,28,29,25,26,27,28,29,30,31,32,28,29,"
    "30,31,32,33,34,35,31,32,33,34,35,36,37,38,34,35,36,37,38,39,40,41,37,38,39,40,41,42,43,44";

// The stream with a user data unit of n text bytes closing its first VOL (in front of the
// first GOV or picture), as some cameras write it.
inline std::vector<uint8_t> WithVolUserData(const std::vector<uint8_t>& s, size_t n) {
    size_t at = s.size();
    for (size_t i = 4; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] == 0xB3 || s[i + 3] == 0xB6)) {
            at = i;
            break;
        }
    std::vector<uint8_t> unit = {0x00, 0x00, 0x01, 0xB2};
    static const char kText[] = "camera user data 0123456789 ";
    for (size_t i = 0; i < n; ++i) unit.push_back(uint8_t(kText[i % (sizeof kText - 1)]));
    std::vector<uint8_t> out(s.begin(), s.begin() + long(at));
    out.insert(out.end(), unit.begin(), unit.end());
    out.insert(out.end(), s.begin() + long(at), s.end());
    return out;
}

// Keeps every converted picture (format 83) cropped to the display size.
class CaptureOut : public VideoOut {
  public:
    bool SetFormat(const VideoFormat* input) override {
        if (input != nullptr && input->width != out_.width) {
            VideoFormat f = *input;
            f.SetCode(kFormatPlanar420);
            out_ = f;
            buffer_store_.assign(f.size, 0);
            SetBuffer(buffer_store_.data(), f.size);
        }
        return VideoOut::SetFormat(input);
    }
    bool Deliver() override {
        ++delivered;
        if (PictureCount() == seen_) return true;
        seen_ = PictureCount();
        const int w = out_.width, h = out_.height, s = int(out_.stride);
        const int ph = int(out_.size / uint32_t(s) * 2 / 3);
        std::vector<uint8_t> f;
        f.reserve(size_t(w) * h * 3 / 2);
        for (int y = 0; y < h; ++y)
            f.insert(f.end(), buffer_store_.begin() + y * s, buffer_store_.begin() + y * s + w);
        const uint8_t* cb = buffer_store_.data() + size_t(s) * ph;
        const uint8_t* cr = cb + size_t(s / 2) * (ph / 2);
        for (const uint8_t* p : {cb, cr})
            for (int y = 0; y < h / 2; ++y) f.insert(f.end(), p + y * (s / 2), p + y * (s / 2) + w / 2);
        frames.push_back(std::move(f));
        return true;
    }
    std::vector<std::vector<uint8_t>> frames;
    int delivered = 0;

  private:
    std::vector<uint8_t> buffer_store_;
    uint64_t seen_ = 0;
};

struct DecodeResult {
    bool initOk = false;
    int failures = 0;  // DecodeFrame answers of -1
    std::string describe;
    VideoFormat format;
    VolParams vol;
    DecodeStats stats;
    std::vector<std::vector<uint8_t>> frames;
};

inline void TakeObjectState(const MP4SPdec& dec, DecodeResult& r) {
    if (const SDVisualObject* o = dec.Object()) {
        r.vol = o->Vol();
        if (const SDVideoPlane* p = const_cast<SDVisualObject*>(o)->Plane()) r.stats = p->Stats();
    }
}

// Decodes an elementary MPEG-4 stream the way the playback engine does: splitter, facade,
// InitFromMemory on the bytes at hand, then one DecodeFrame per frame of the splitter.
inline DecodeResult DecodeWithSplitter(const std::vector<uint8_t>& stream, const char* options = nullptr,
                                       size_t initBytes = SIZE_MAX) {
    DecodeResult r;
    FrameSplitter splitter(2457600);
    CaptureOut out;
    VideoDecProxy dec;
    dec.SetInput(&splitter);
    dec.SetOutput(&out);
    r.initOk = dec.InitFromMemory(stream.data(), std::min(initBytes, stream.size()), options);
    if (!r.initOk) return r;
    dec.Describe(r.describe);
    r.format = *dec.GetFormat();
    size_t fed = 0;
    for (;;) {
        if (fed < stream.size()) {
            const int32_t n =
                splitter.Append(stream.data() + fed, int32_t(std::min<size_t>(65536, stream.size() - fed)));
            if (n > 0) fed += size_t(n);
        }
        int32_t end;
        while ((end = splitter.NextFrame()) > 0) {
            if (dec.DecodeFrame() < 0) ++r.failures;
        }
        if (fed >= stream.size()) {
            // The last frame has no start code behind it: offer what remains.
            if (splitter.Fill() > 0) {
                const uint8_t endCode[4] = {0, 0, 1, 0xB1};
                (void)splitter.Append(endCode, 4);
                while (splitter.NextFrame() > 0)
                    if (dec.DecodeFrame() < 0) ++r.failures;
            }
            break;
        }
    }
    r.frames = std::move(out.frames);
    TakeObjectState(*dec.Inner(), r);
    dec.ReleaseDecoder();
    return r;
}

// Decodes through the core API alone (the way short-header streams are reached).
inline DecodeResult DecodeDirect(const std::vector<uint8_t>& stream, const char* options = nullptr) {
    DecodeResult r;
    rt_BitIn source;
    source.AttachBuffer(stream.data(), stream.size());
    CaptureOut out;
    MP4SPdec dec;
    dec.SetInput(&source);
    dec.SetOutput(&out);
    r.initOk = dec.Init(&source, options);
    if (!r.initOk) return r;
    dec.Describe(r.describe);
    r.format = *dec.GetFormat();
    for (int guard = 0; guard < 100000; ++guard) {
        const int64_t bits = dec.DecodeFrame();
        if (bits < 0) ++r.failures;
        if (bits == 0 || source.IsEnd()) break;
    }
    r.frames = std::move(out.frames);
    TakeObjectState(dec, r);
    return r;
}

inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

}  // namespace framedecoder::testing
