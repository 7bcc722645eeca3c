// JPEG test frames, mu-law tone audio and the MPEG-4 clip of the simulator.
#include "sim/media.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/endian/endian.h"

extern char** environ;

namespace camsim {

namespace endian = platform::endian;

Bytes kx_segment_bytes(const KxSegment& kx) {
    Bytes seg(kKxSegmentLength, 0);
    seg[0] = 0xFF;
    seg[1] = 0xE0;
    endian::store_be16(&seg[2], uint16_t(kKxSegmentLength - 2));
    seg[4] = 'K';
    seg[5] = 'X';
    seg[7] = kx.cameraNumber;
    endian::store_be32(&seg[16], kx.cameraTime);
    endian::store_be16(&seg[20], uint16_t(kx.timeZone));
    seg[22] = kx.sensitivity;
    seg[32] = kx.noValidTime ? 1 : 0;
    endian::store_be16(&seg[38], kx.millis);
    return seg;
}

// 3x5 digit glyphs, one row per 3 bits.
static const uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

static void draw_counter(std::vector<uint8_t>& rgb, int width, int height, uint32_t counter) {
    std::string text = std::to_string(counter);
    int scale = std::max(2, height / 40);
    int x0 = scale * 2, y0 = scale * 2;
    for (char ch : text) {
        const uint8_t* glyph = kDigits[ch - '0'];
        for (int gy = 0; gy < 5; ++gy)
            for (int gx = 0; gx < 3; ++gx) {
                if (!(glyph[gy] & (4 >> gx))) continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        int x = x0 + gx * scale + dx, y = y0 + gy * scale + dy;
                        if (x >= width || y >= height) continue;
                        uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
                        p[0] = p[1] = p[2] = 255;
                    }
            }
        x0 += 4 * scale;
    }
}

namespace {
struct CompressOwner {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    ~CompressOwner() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};
}  // namespace

Bytes jpeg_test_frame(int width, int height, uint32_t counter, int quality, const KxSegment* kx) {
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return {};
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    int bar = int((counter * 8u) % uint32_t(width));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            int band = x * 8 / width;
            p[0] = uint8_t((band & 1) ? 200 : 40);
            p[1] = uint8_t((band & 2) ? 200 : 40);
            p[2] = uint8_t((band & 4) ? 200 : 40 + (y * 100) / height);
            if (x >= bar && x < bar + width / 16) p[0] = p[1] = p[2] = 20;
        }
    draw_counter(rgb, width, height, counter);

    CompressOwner c;
    c.cinfo.err = jpeg_std_error(&c.err);
    jpeg_create_compress(&c.cinfo);
    jpeg_mem_dest(&c.cinfo, &c.out, &c.outSize);
    c.cinfo.image_width = JDIMENSION(width);
    c.cinfo.image_height = JDIMENSION(height);
    c.cinfo.input_components = 3;
    c.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c.cinfo);
    jpeg_set_quality(&c.cinfo, std::clamp(quality, 1, 100), TRUE);
    if (kx) c.cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&c.cinfo, TRUE);
    if (kx) {
        Bytes seg = kx_segment_bytes(*kx);
        jpeg_write_marker(&c.cinfo, JPEG_APP0, seg.data() + 4, unsigned(seg.size() - 4));
    }
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
        JSAMPROW row = &rgb[size_t(c.cinfo.next_scanline) * width * 3];
        jpeg_write_scanlines(&c.cinfo, &row, 1);
    }
    jpeg_finish_compress(&c.cinfo);
    return Bytes(c.out, c.out + c.outSize);
}

uint8_t mulaw_encode(int16_t sample) {
    constexpr int kBias = 0x84, kClip = 32635;
    int s = sample;
    int sign = (s >> 8) & 0x80;
    if (sign) s = -s;
    if (s > kClip) s = kClip;
    s += kBias;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    int mantissa = (s >> (exponent + 3)) & 0x0F;
    return uint8_t(~(sign | exponent << 4 | mantissa));
}

int16_t mulaw_decode(uint8_t code) {
    code = uint8_t(~code);
    int sign = code & 0x80, exponent = (code >> 4) & 7, mantissa = code & 0x0F;
    int s = ((mantissa << 3) + 0x84) << exponent;
    s -= 0x84;
    return int16_t(sign ? -s : s);
}

void mulaw_tone_block(uint64_t firstSample, double frequencyHz, uint8_t out[80]) {
    for (int i = 0; i < 80; ++i) {
        double t = double(firstSample + uint64_t(i)) / 8000.0;
        out[i] = mulaw_encode(int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * frequencyHz * t))));
    }
}

// ---- MPEG-4 ----

namespace {
struct Box {
    size_t offset;
    size_t size;
    uint32_t type;
};

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

// Children of the box region [begin, end); false when a box overruns it.
bool walk_boxes(const Bytes& data, size_t begin, size_t end, std::vector<Box>& out) {
    out.clear();
    size_t pos = begin;
    while (pos + 8 <= end) {
        uint64_t size = endian::load_be32(&data[pos]);
        uint32_t type = endian::load_be32(&data[pos + 4]);
        if (size == 1 && pos + 16 <= end) size = endian::load_be64(&data[pos + 8]);
        if (size < 8 || size > end - pos) return false;
        out.push_back({pos, size_t(size), type});
        pos += size_t(size);
    }
    return pos == end;
}

const Box* find_box(const std::vector<Box>& boxes, uint32_t type) {
    for (const auto& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

// Runs a program without a shell; true when it exited with 0.
bool run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

std::shared_ptr<const Mpeg4Clip> Mpeg4Clip::make(int width, int height, int fps, int seconds,
                                                 std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / "camsim-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        error = "cannot create a temporary folder for the MPEG-4 clip";
        return nullptr;
    }
    fs::path dir = tmpl;
    fs::path file = dir / "clip.mp4";
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    bool ok = run_program({"ffmpeg",
                           "-hide_banner",
                           "-loglevel",
                           "error",
                           "-nostdin",
                           "-f",
                           "lavfi",
                           "-i",
                           "testsrc=size=" + size + ":rate=" + std::to_string(fps),
                           "-t",
                           std::to_string(seconds),
                           "-c:v",
                           "mpeg4",
                           "-bf",
                           "0",
                           "-g",
                           std::to_string(fps),
                           "-q:v",
                           "5",
                           "-an",
                           "-movflags",
                           "frag_keyframe+empty_moov+default_base_moof",
                           "-f",
                           "mp4",
                           "-y",
                           file.string()});
    Bytes data;
    if (ok) {
        std::ifstream in(file, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove_all(dir, ec);
    if (!ok || data.empty()) {
        error = "ffmpeg could not make the MPEG-4 clip (is ffmpeg installed?)";
        return nullptr;
    }
    return parse(data, error);
}

std::shared_ptr<const Mpeg4Clip> Mpeg4Clip::parse(const Bytes& file, std::string& error) {
    auto clip = std::make_shared<Mpeg4Clip>();
    std::vector<Box> top;
    if (!walk_boxes(file, 0, file.size(), top) || !find_box(top, fourcc("moov"))) {
        error = "not a fragmented MP4 file";
        return nullptr;
    }
    const Box* moov = find_box(top, fourcc("moov"));
    size_t initEnd = moov->offset + moov->size;
    clip->init_.assign(file.begin(), file.begin() + long(initEnd));
    size_t fragStart = initEnd;
    uint64_t lastBase = 0, lastDuration = 0;
    for (const auto& b : top) {
        if (b.offset < initEnd) continue;
        if (b.type != fourcc("mdat")) continue;
        clip->fragments_.emplace_back(file.begin() + long(fragStart), file.begin() + long(b.offset + b.size));
        fragStart = b.offset + b.size;
    }
    if (clip->fragments_.empty()) {
        error = "the MP4 file holds no fragments";
        return nullptr;
    }
    // Count samples and find the decode time at the clip's end.
    for (const auto& frag : clip->fragments_) {
        std::vector<Box> fb, tb;
        if (!walk_boxes(frag, 0, frag.size(), fb)) continue;
        const Box* moof = find_box(fb, fourcc("moof"));
        if (!moof || !walk_boxes(frag, moof->offset + 8, moof->offset + moof->size, fb)) continue;
        const Box* traf = find_box(fb, fourcc("traf"));
        if (!traf || !walk_boxes(frag, traf->offset + 8, traf->offset + traf->size, tb)) continue;
        uint32_t defaultDuration = 0;
        // Fields are read only where the box holds them: the file may come from anywhere.
        if (const Box* tfhd = find_box(tb, fourcc("tfhd")); tfhd && tfhd->size >= 16) {
            uint32_t flags = endian::load_be32(&frag[tfhd->offset + 8]) & 0xFFFFFF;
            size_t p = tfhd->offset + 16;
            if (flags & 0x1) p += 8;
            if (flags & 0x2) p += 4;
            if ((flags & 0x8) && p + 4 <= tfhd->offset + tfhd->size)
                defaultDuration = endian::load_be32(&frag[p]);
        }
        if (const Box* tfdt = find_box(tb, fourcc("tfdt")); tfdt && tfdt->size >= 16) {
            bool wide = frag[tfdt->offset + 8] == 1;
            if (!wide || tfdt->size >= 20)
                lastBase = wide ? endian::load_be64(&frag[tfdt->offset + 12])
                                : endian::load_be32(&frag[tfdt->offset + 12]);
        }
        if (const Box* trun = find_box(tb, fourcc("trun")); trun && trun->size >= 16) {
            uint32_t flags = endian::load_be32(&frag[trun->offset + 8]) & 0xFFFFFF;
            uint32_t count = endian::load_be32(&frag[trun->offset + 12]);
            clip->samples_ += count;
            size_t p = trun->offset + 16 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
            lastDuration = 0;
            const size_t perSample = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0) +
                                     ((flags & 0x400) ? 4 : 0) + ((flags & 0x800) ? 4 : 0);
            for (uint32_t i = 0; i < count && p + perSample <= trun->offset + trun->size; ++i) {
                uint32_t d = defaultDuration;
                if (flags & 0x100) {
                    d = endian::load_be32(&frag[p]);
                    p += 4;
                }
                p += ((flags & 0x200) ? 4 : 0) + ((flags & 0x400) ? 4 : 0) + ((flags & 0x800) ? 4 : 0);
                lastDuration += d;
            }
        }
    }
    clip->loopDuration_ = lastBase + lastDuration;
    return clip;
}

Bytes Mpeg4Clip::fragment(uint64_t index) const {
    uint64_t loop = index / fragments_.size();
    Bytes frag = fragments_[size_t(index % fragments_.size())];
    if (loop == 0) return frag;
    std::vector<Box> fb, mb, tb;
    if (!walk_boxes(frag, 0, frag.size(), fb)) return frag;
    const Box* moof = find_box(fb, fourcc("moof"));
    if (!moof || !walk_boxes(frag, moof->offset + 8, moof->offset + moof->size, mb)) return frag;
    if (const Box* mfhd = find_box(mb, fourcc("mfhd")); mfhd && mfhd->size >= 16)
        endian::store_be32(&frag[mfhd->offset + 12], uint32_t(index + 1));
    for (const auto& traf : mb) {
        if (traf.type != fourcc("traf") || !walk_boxes(frag, traf.offset + 8, traf.offset + traf.size, tb))
            continue;
        if (const Box* tfdt = find_box(tb, fourcc("tfdt")); tfdt && tfdt->size >= 16) {
            uint64_t shift = loop * loopDuration_;
            bool wide = frag[tfdt->offset + 8] == 1;
            if (wide && tfdt->size < 20) continue;
            if (wide)
                endian::store_be64(&frag[tfdt->offset + 12],
                                   endian::load_be64(&frag[tfdt->offset + 12]) + shift);
            else
                endian::store_be32(&frag[tfdt->offset + 12],
                                   uint32_t(endian::load_be32(&frag[tfdt->offset + 12]) + shift));
        }
    }
    return frag;
}

}  // namespace camsim
