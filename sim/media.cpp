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
#include "sim/jpeg_compress.h"

// Makes the simulator's media in memory: JPEG pictures, telephone-coded tones and MPEG-4 pieces.
// jpeg_test_frame draws RGB pixels through test_picture and compresses them, with an optional KX
// segment in front. Tones are computed from absolute sample numbers, so separate blocks join up.
// Mpeg4Clip::make has ffmpeg code a short film and hands the file to parse, which keeps the sample
// description and the pictures by group; movie and fragment then wrap those in new boxes. Both
// need the non-empty group list that parse insists on.
extern char** environ;

namespace camsim {

namespace endian = platform::endian;

// The time is split into whole seconds and the rest: 1234567 ms becomes 1234 s and 567 ms. The
// casts keep only the low bits of values too large for their fields.
KxSegment kx_segment_at(int camera, int64_t cameraTimeMs, int utcOffsetMinutes, int sensitivity) {
    KxSegment kx;
    kx.cameraNumber = uint8_t(camera);
    kx.cameraTime = uint32_t(cameraTimeMs / 1000);
    kx.millis = uint16_t(cameraTimeMs % 1000);
    kx.timeZone = int16_t(utcOffsetMinutes);
    kx.sensitivity = uint8_t(sensitivity);
    return kx;
}

// The buffer starts as zeros, so bytes without a field here are sent as 0. Numbers of more than
// one byte are stored big-endian.
Bytes kx_segment_bytes(const KxSegment& kx) {
    Bytes seg(kKxSegmentLength, 0);
    seg[0] = 0xFF;
    seg[1] = 0xE0;
    // A JPEG segment length counts its own two bytes but not the two marker bytes before it.
    endian::store_be16(&seg[2], uint16_t(kKxSegmentLength - 2));
    seg[4] = 'K';
    seg[5] = 'X';
    seg[7] = kx.cameraNumber;
    endian::store_be32(&seg[16], kx.cameraTime);
    // The cast keeps the two's complement bits of a zone west of UTC: -60 is stored as 0xFFC4.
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
    // Digits grow with the picture: at 480 lines a dot is 12 pixels, a digit 36 x 60, and the next
    // one starts 48 further right. Small pictures keep dots of 2 pixels.
    int scale = std::max(2, height / 40);
    int x0 = scale * 2, y0 = scale * 2;
    for (char ch : text) {
        const uint8_t* glyph = kDigits[ch - '0'];
        for (int gy = 0; gy < 5; ++gy)
            for (int gx = 0; gx < 3; ++gx) {
                // Unlit dots are skipped, so the picture shows through around the digits.
                if (!(glyph[gy] & (4 >> gx))) continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        int x = x0 + gx * scale + dx, y = y0 + gy * scale + dy;
                        // A long number or a tiny picture is cut at the right and bottom edges,
                        // which keeps the index below inside the buffer.
                        if (x >= width || y >= height) continue;
                        uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
                        p[0] = p[1] = p[2] = 255;
                    }
            }
        x0 += 4 * scale;
    }
}

// The comma operator assigns first and then returns true; an unknown name leaves out unchanged.
bool jpeg_sampling_from_name(std::string_view name, JpegForm::Sampling& out) {
    if (name == "420") return out = JpegForm::Sampling::Yuv420, true;
    if (name == "422") return out = JpegForm::Sampling::Yuv422, true;
    if (name == "grey") return out = JpegForm::Sampling::Grey, true;
    return false;
}

namespace {

// A well-mixed 32-bit hash: the texture of bricks, leaves and asphalt by place.
uint32_t mix32(uint32_t x) {
    // Each step can be undone (a xor with a right shift, a product with an odd number), so
    // different inputs never share a result.
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Channels are plain ints, so shading sums cannot wrap; draw_camera_view clamps them when it
// stores the bytes.
struct Rgb {
    int r, g, b;
};

// The sky with soft clouds.
Rgb sky_at(double u, double v) {
    // The product of sine and cosine lies within -1 to 1, so c runs from 0 to 1 and blends from
    // sky to cloud.
    const double c = 0.5 + 0.5 * std::sin(u * 9 + std::sin(v * 13) * 1.5) * std::cos(v * 17 - u * 4);
    return {int(120 + 60 * c + 30 * v), int(150 + 50 * c + 20 * v), int(200 + 40 * c)};
}

// The building: bricks a 48th of the width wide in offset rows, six windows in each of three rows.
Rgb building_at(int x, int y, double u, double v, int brickW, int brickH) {
    const int row = y / brickH;
    // Odd rows are shifted by half a brick. At 640 wide a brick is 13 pixels, so the shift is 6.
    const int shifted = x + (row & 1) * brickW / 2;
    const bool mortar = y % brickH == 0 || shifted % brickW == 0;
    // The hash takes the brick's number, not the pixel's, so a brick has one shade throughout. A
    // row holds far fewer than 977 bricks, so numbers of neighbouring rows do not meet.
    const int shade = int(mix32(uint32_t(row * 977 + shifted / brickW)) % 24);
    Rgb c = mortar ? Rgb{150, 145, 135} : Rgb{140 + shade, 80 + shade / 2, 60 + shade / 3};
    // The wall is divided into six by three cells; the whole part of wu and wv names the cell, and
    // the fractions fu and fv give the place within it.
    const double wu = (u - 0.06) / 0.52 * 6, wv = (v - 0.3) / 0.38 * 3;
    const double fu = wu - std::floor(wu), fv = wv - std::floor(wv);
    if (v > 0.34 && fu > 0.2 && fu < 0.8 && fv > 0.2 && fv < 0.75) {
        // The frame is a rim around the pane plus an upright bar in the middle, at fu 0.5.
        const bool frame = fu < 0.24 || fu > 0.76 || fv < 0.24 || fv > 0.71 || std::fabs(fu - 0.5) < 0.02;
        const int glass = int(30 + 40 * fv + 20 * std::sin(fu * 5));
        c = frame ? Rgb{220, 220, 220} : Rgb{glass, glass + 10, glass + 25};
    }
    return c;
}

// Trees: leaves of a few pixels in light and shade.
Rgb trees_at(int x, int y, double u, double v, int leaf) {
    // Pixels of one leaf-sized cell share a hash and so a tint of -30 to 29. Green takes it whole,
    // red half and blue a third, which keeps the leaves from turning grey.
    const int s = int(mix32(uint32_t((y / leaf) * 7919 + x / leaf)) % 60) - 30;
    const double light = 0.5 + 0.5 * std::sin(u * 20) * std::cos(v * 15);
    return {int(40 + 30 * light) + s / 2, int(90 + 60 * light) + s, int(30 + 20 * light) + s / 3};
}

// The pavement, then the road's asphalt with its dashed lane mark.
Rgb ground_at(int x, int y, int width, double u, double v) {
    if (v < 0.7) return {170, 170, 170};
    // The hash by pixel adds a grain of -4 to 4 that stays the same from picture to picture.
    int grey = int(95 + 25 * v) + int(mix32(uint32_t(y * width + x)) % 9) - 4;
    // The mark is a thin band around v 0.86. Across it the fmod term repeats eight times, and half
    // of each period is painted; the v part slants the ends of the dashes.
    if (std::fabs(v - 0.86) < 0.006 && std::fmod(u * 8 + (v - 0.7) / 0.3 * 2, 1.0) < 0.5) grey = 230;
    return {grey, grey, grey};
}

// The camera view of picture `picture` (see jpeg_test_frame), without its noise.
void draw_camera_view(std::vector<uint8_t>& rgb, int width, int height, uint32_t picture) {
    // One lap takes kCameraViewPictures pictures, after which the view repeats exactly. Reducing
    // the number first keeps the angle small for large counters.
    const double turn = 2 * std::acos(-1.0) * double(picture % kCameraViewPictures) / kCameraViewPictures;
    // The car: a tenth of the width long, going round an ellipse over the road and the pavement.
    const int carW = std::max(2, width / 10), carH = std::max(2, height / 12);
    // The centre swings between 0.13 and 0.77 of the width. At 640 wide and angle 0 it is at 492,
    // and half the car's 64 pixels is taken off, giving a left edge of 460.
    const int carX = int(width * (0.45 + 0.32 * std::cos(turn))) - carW / 2;
    const int carY = int(height * (0.72 + 0.12 * std::sin(turn))) - carH / 2;
    const int brickW = std::max(4, width / 48), brickH = std::max(2, height / 72),
              leaf = std::max(2, width / 180);
    for (int y = 0; y < height; ++y) {
        const double v = double(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            Rgb c;
            // The order of the tests matters: the sky claims the top before the others are asked,
            // and the strips beside the building and the trees fall through to the ground.
            if (v < 0.3)
                c = sky_at(u, v);
            else if (u > 0.06 && u < 0.58 && v < 0.68)
                c = building_at(x, y, u, v, brickW, brickH);
            else if (u > 0.62 && v < 0.7)
                c = trees_at(x, y, u, v, leaf);
            else
                c = ground_at(x, y, width, u, v);
            // The car replaces whatever was chosen for the pixel, so it passes in front of the
            // scene.
            if (x >= carX && x < carX + carW && y >= carY && y < carY + carH) {
                const bool glass = y < carY + carH * 4 / 10 && x > carX + carW / 6 && x < carX + carW * 5 / 6;
                c = glass ? Rgb{50, 60, 70} : Rgb{150, 20, 25};
            }
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(std::clamp(c.r, 0, 255));
            p[1] = uint8_t(std::clamp(c.g, 0, 255));
            p[2] = uint8_t(std::clamp(c.b, 0, 255));
        }
    }
}

// The moving test pattern: colour bands, a dark bar that moves with the counter, the counter.
void draw_test_pattern(std::vector<uint8_t>& rgb, int width, int height, uint32_t counter) {
    // The bar moves 8 pixels a picture and starts again at the left: at 640 wide it is back after
    // 80 pictures. Near the right edge it is cut off, not wrapped.
    int bar = int((counter * 8u) % uint32_t(width));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            // The band number from 0 to 7 serves as three colour bits: band 5 has bits 1 and 4
            // set, so red and blue are high and green is low.
            int band = x * 8 / width;
            p[0] = uint8_t((band & 1) ? 200 : 40);
            p[1] = uint8_t((band & 2) ? 200 : 40);
            // The sum belongs to the else branch, so only bands without bit 4 grow bluer towards
            // the bottom, from 40 up to 139.
            p[2] = uint8_t((band & 4) ? 200 : 40 + (y * 100) / height);
            if (x >= bar && x < bar + width / 16) p[0] = p[1] = p[2] = 20;
        }
    // The counter is drawn last so that the bar cannot hide it.
    draw_counter(rgb, width, height, counter);
}

// Sensor noise of up to `noise` levels on every sample, from a xorshift generator seeded by the
// counter: the same picture for the same counter.
void add_noise(std::vector<uint8_t>& rgb, uint32_t counter, int noise) {
    if (noise <= 0) return;
    // The xor gives counter 0 a seed that is not zero; a xorshift generator started at zero would
    // stay there.
    uint32_t r = counter * 2654435761u ^ 0x9E3779B9u;
    // Noise 3 gives a span of 7, so the remainder 0 to 6 less 3 adds -3 to 3.
    const int span = 2 * noise + 1;
    for (uint8_t& v : rgb) {
        // The generator moves on once per sample, so the noise depends on the order of the buffer
        // as well as on the counter.
        r ^= r << 13, r ^= r >> 17, r ^= r << 5;
        v = uint8_t(std::clamp(int(v) + int(r % uint32_t(span)) - noise, 0, 255));
    }
}

// The RGB pixels of picture `counter`, as jpeg_test_frame encodes them.
std::vector<uint8_t> test_picture(int width, int height, uint32_t counter, const JpegForm& form) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    int noise = std::clamp(form.noise, 0, 100);
    if (form.cameraView) {
        draw_camera_view(rgb, width, height, counter);
        // The camera view gets its usual noise when the form asks for none; a positive value in
        // the form takes its place. The test pattern stays noise-free at 0.
        if (noise == 0) noise = kCameraViewNoise;
    } else {
        draw_test_pattern(rgb, width, height, counter);
    }
    add_noise(rgb, counter, noise);
    return rgb;
}

}  // namespace

// An unusable size gives empty bytes. The compressor settings below must be complete before start,
// and their order matters because jpeg_set_defaults overwrites earlier choices.
Bytes jpeg_test_frame(int width, int height, uint32_t counter, int quality, const KxSegment* kx,
                      const JpegForm& form) {
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return {};
    std::vector<uint8_t> rgb = test_picture(width, height, counter, form);

    CompressOwner c(width, height);
    c.cinfo.input_components = 3;
    c.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c.cinfo);
    jpeg_set_quality(&c.cinfo, std::clamp(quality, 1, 100), TRUE);
    if (form.sampling == JpegForm::Sampling::Grey) {
        // The pixels stay RGB on input and libjpeg reduces them to luma. This has to follow
        // jpeg_set_defaults, which would choose YCbCr again.
        jpeg_set_colorspace(&c.cinfo, JCS_GRAYSCALE);
    } else {
        c.cinfo.comp_info[0].h_samp_factor = 2;
        c.cinfo.comp_info[0].v_samp_factor = form.sampling == JpegForm::Sampling::Yuv422 ? 1 : 2;
    }
    // The scan script depends on the number of colour components, so it is built after the colour
    // space is settled.
    if (form.progressive) jpeg_simple_progression(&c.cinfo);
    // The interval is a 16-bit count of MCUs in the file, hence the clamp; 0 writes no restart
    // markers.
    c.cinfo.restart_interval = unsigned(std::clamp(form.restartInterval, 0, 65535));
    const Bytes seg = kx ? kx_segment_bytes(*kx) : Bytes();
    c.start(kx ? &seg : nullptr);
    return c.finish(rgb.data());
}

// The sample becomes sign, exponent and 4-bit mantissa, all inverted. For 1000: with the bias it
// is 1132, its highest bit is 0x400, so the exponent is 3; 1132 >> 6 is 17, leaving mantissa 1;
// 0x31 inverted is 0xCE.
uint8_t mulaw_encode(int16_t sample) {
    constexpr int kBias = 0x84, kClip = 32635;
    int s = sample;
    int sign = (s >> 8) & 0x80;
    if (sign) s = -s;
    // The clip is 32767 less the bias, so the sum below stays within 15 bits. Working in int lets
    // -32768 be negated without overflow.
    if (s > kClip) s = kClip;
    s += kBias;
    int exponent = 7;
    // The bias makes the sum at least 0x84, so a set bit is found by the time the mask is down to
    // 0x80 and the exponent to 0.
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    int mantissa = (s >> (exponent + 3)) & 0x0F;
    return uint8_t(~(sign | exponent << 4 | mantissa));
}

// Undoes mulaw_encode up to rounding: 0xCE gives exponent 3 and mantissa 1, so (8 + 132) << 3 =
// 1120, less 132 is 988 for the original 1000. The largest result is 32124, which fits int16_t.
int16_t mulaw_decode(uint8_t code) {
    code = uint8_t(~code);
    int sign = code & 0x80, exponent = (code >> 4) & 7, mantissa = code & 0x0F;
    int s = ((mantissa << 3) + 0x84) << exponent;
    s -= 0x84;
    return int16_t(sign ? -s : s);
}

// Here the sign bit is set for samples that are not negative, and alternate bits are flipped at
// the end. For 1000 the exponent is 2 and the mantissa 15, so 0xAF ^ 0x55 gives 0xFA.
uint8_t alaw_encode(int16_t sample) {
    int s = sample;
    int sign = s >= 0 ? 0x80 : 0;
    // Taking one off maps -1 to 0 and -32768 to 32767, so the magnitude stays within 15 bits.
    if (s < 0) s = -s - 1;
    if (s > 32767) s = 32767;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    // The two lowest segments share a step of 16; the general formula would shift by 3 for
    // exponent 0.
    int mantissa = exponent == 0 ? (s >> 4) & 0x0F : (s >> (exponent + 3)) & 0x0F;
    return uint8_t((sign | exponent << 4 | mantissa) ^ 0x55);
}

// Fills 80 samples, 10 ms at 8000 a second. The phase comes from the absolute sample number, so
// blocks starting at 0, 80 and 160 join without a jump. The amplitude must fit int16_t.
void tone_block(uint64_t firstSample, double frequencyHz, int amplitude, int16_t out[80]) {
    for (int i = 0; i < 80; ++i) {
        double t = double(firstSample + uint64_t(i)) / 8000.0;
        out[i] = int16_t(std::lround(double(amplitude) * std::sin(2.0 * M_PI * frequencyHz * t)));
    }
}

void mulaw_tone_block(uint64_t firstSample, double frequencyHz, uint8_t out[80], int amplitude) {
    int16_t samples[80];
    tone_block(firstSample, frequencyHz, amplitude, samples);
    for (int i = 0; i < 80; ++i) out[i] = mulaw_encode(samples[i]);
}

// Tries start positions in rising order and returns the first at which the coded tone equals all n
// bytes, or -1. The tone must have been coded at amplitude 8000. A repeating tone is placed within
// its first period: 1000 Hz repeats every 8 samples, so the answer is 0 to 7. With n = 0 the
// answer is 0.
int64_t mulaw_tone_offset(const uint8_t* bytes, size_t n, double frequencyHz) {
    const auto sample = [&](uint64_t at) {
        const double t = double(at) / 8000.0;
        return mulaw_encode(int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * frequencyHz * t))));
    };
    // One second of starts is enough for a tone of whole hertz, which repeats after 8000 samples.
    for (uint64_t first = 0; first < 8000; ++first) {
        size_t k = 0;
        while (k < n && bytes[k] == sample(first + k)) ++k;
        if (k == n) return int64_t(first);
    }
    return -1;
}

// ---- MPEG-4 ----

namespace {
// The offset counts from the start of the file to the box header, and the size includes that
// header.
struct Box {
    size_t offset;
    size_t size;
    uint32_t type;
};

// The parameter is an array of five chars, so a literal that is not four characters long does not
// compile. "moov" becomes 0x6D6F6F76, the value load_be32 reads from the file.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

// Children of the box region [begin, end); false when a box overruns it.
bool walk_boxes(const Bytes& data, size_t begin, size_t end, std::vector<Box>& out) {
    // Clearing the vector makes pointers that find_box returned from an earlier walk useless.
    out.clear();
    size_t pos = begin;
    while (pos + 8 <= end) {
        uint64_t size = endian::load_be32(&data[pos]);
        uint32_t type = endian::load_be32(&data[pos + 4]);
        // A 32-bit size of 1 means that the real size follows the type as 64 bits.
        if (size == 1 && pos + 16 <= end) size = endian::load_be64(&data[pos + 8]);
        // A size below 8 could not even cover the header, and 0 would keep the loop in place.
        // Comparing with the bytes left avoids a sum that could overflow.
        if (size < 8 || size > end - pos) return false;
        out.push_back({pos, size_t(size), type});
        pos += size_t(size);
    }
    return pos == end;
}

// The result points into the vector and lasts only until that vector is refilled or destroyed.
const Box* find_box(const std::vector<Box>& boxes, uint32_t type) {
    for (const auto& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

// Runs a program without a shell; true when it exited with 0.
bool run_program(const std::vector<std::string>& args) {
    // argv borrows the strings of args, which outlive the spawn call; the list must end in a null
    // pointer.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as standard input the child cannot take input meant for the simulator.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH and returns its error number instead of setting
    // errno.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // A signal can interrupt the wait; giving up then would leave the child unreaped and its
    // result unknown.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

std::shared_ptr<const Mpeg4Clip> Mpeg4Clip::make(int width, int height, int fps, int seconds,
                                                 std::string& error, bool cameraView) {
    namespace fs = std::filesystem;
    // The product is taken in 64 bits, and the cap of 3600 pictures then keeps the int product in
    // the loop below from overflowing.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || fps <= 0 || seconds <= 0 ||
        int64_t(fps) * seconds > 3600) {
        error = "no MPEG-4 clip of that size or length";
        return nullptr;
    }
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / "camsim-XXXXXX").string();
    // mkdtemp replaces the X characters inside tmpl itself, so the folder's name is known only
    // after this call.
    if (!mkdtemp(tmpl.data())) {
        error = "cannot create a temporary folder for the MPEG-4 clip";
        return nullptr;
    }
    fs::path dir = tmpl;
    fs::path file = dir / "clip.mp4";
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    // The source: ffmpeg's test pattern, or the camera view's pictures in turn as raw frames, at a
    // finer quantiser, so that the sensor noise shows in every picture as a camera's stream carries
    // it.
    std::vector<std::string> source = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + std::to_string(fps)};
    bool ok = true;
    if (cameraView) {
        const fs::path raw = dir / "view.rgb";
        std::ofstream out(raw, std::ios::binary);
        JpegForm view;
        view.cameraView = true;
        // The loop also ends when a write fails, for instance on a full disk.
        for (int i = 0; i < fps * seconds && out; ++i) {
            const std::vector<uint8_t> rgb = test_picture(width, height, uint32_t(i), view);
            out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
        }
        // Flushing here reveals a failed last write, which closing the stream in its destructor
        // would hide.
        ok = bool(out.flush());
        // Raw frames carry no header, so ffmpeg must be told the pixel format, size and rate.
        source = {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-r", std::to_string(fps), "-i", raw.string()};
    }
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"};
    args.insert(args.end(), source.begin(), source.end());
    // No B pictures keeps the coded order equal to the shown order. A key picture every fps
    // pictures, with a fragment starting at each, makes one fragment per second and one group per
    // fragment. The time scale gives a picture 1000 units, and default_base_moof makes data
    // offsets count from the moof, as parse reads them.
    args.insert(args.end(), {"-t",
                             std::to_string(seconds),
                             "-c:v",
                             "mpeg4",
                             "-bf",
                             "0",
                             "-g",
                             std::to_string(fps),
                             "-video_track_timescale",
                             std::to_string(fps * 1000),
                             "-q:v",
                             cameraView ? "3" : "5",
                             "-an",
                             "-movflags",
                             "frag_keyframe+empty_moov+default_base_moof",
                             "-f",
                             "mp4",
                             "-y",
                             file.string()});
    ok = ok && run_program(args);
    Bytes data;
    if (ok) {
        std::ifstream in(file, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The folder goes before the result is checked, so success and failure both clean up. Passing
    // ec keeps a failed removal from throwing.
    fs::remove_all(dir, ec);
    if (!ok || data.empty()) {
        error = "ffmpeg could not make the MPEG-4 clip (is ffmpeg installed?)";
        return nullptr;
    }
    return parse(data, error);
}

namespace {
// The child of `parent` of that type, walking the box path one level at a time.
const Box* find_child(const Bytes& data, const Box& parent, uint32_t type, std::vector<Box>& scratch) {
    // The children start after the 8-byte header. The result points into scratch, so a caller must
    // copy the box before it searches again with the same vector.
    if (!walk_boxes(data, parent.offset + 8, parent.offset + parent.size, scratch)) return nullptr;
    return find_box(scratch, type);
}

// A picture's bytes from its picture start code: a group-of-pictures header
// in front of it is dropped (it is optional in the stream).
Bytes from_picture_start(const uint8_t* p, size_t n) {
    static const uint8_t kVop[4] = {0, 0, 1, 0xB6};
    const uint8_t* at = std::search(p, p + n, kVop, kVop + 4);
    // Without a picture start code the sample is kept whole.
    if (at == p + n) at = p;
    return Bytes(at, p + n);
}

// Box writer: sizes are patched when a box ends.
class BoxWriter {
  public:
    // Only a reference to the output is held, so callers may also append to it directly between
    // calls.
    explicit BoxWriter(Bytes& out) : out_(out) {}
    // The start position goes on a stack, so boxes can nest. It is an index, not a pointer,
    // because the vector may move as it grows.
    void begin(const char* type) {
        open_.push_back(out_.size());
        u32(0);
        out_.insert(out_.end(), type, type + 4);
    }
    void end() {
        // Closes the innermost open box; its size covers the header and whatever was written
        // since, nested boxes included. Each begin needs one end.
        size_t start = open_.back();
        open_.pop_back();
        endian::store_be32(&out_[start], uint32_t(out_.size() - start));
    }
    void u16(uint16_t v) {
        size_t at = grow(2);
        endian::store_be16(&out_[at], v);
    }
    void u32(uint32_t v) {
        size_t at = grow(4);
        endian::store_be32(&out_[at], v);
    }
    void u64(uint64_t v) {
        size_t at = grow(8);
        endian::store_be64(&out_[at], v);
    }
    void zeros(size_t n) { out_.resize(out_.size() + n, 0); }
    void bytes(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }
    // The identity matrix: the first two ones are 16.16 fixed point, the last is 2.30, where
    // 0x40000000 stands for 1.
    void matrix() {
        for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(v);
    }
    size_t size() const { return out_.size(); }

  private:
    // Returns where the new bytes start, so the caller can store a number there.
    size_t grow(size_t n) {
        out_.resize(out_.size() + n);
        return out_.size() - n;
    }
    Bytes& out_;
    std::vector<size_t> open_;
};
}  // namespace

// Collects what movie and fragment need. A missing size or time scale leaves the clip's default,
// but a missing sample description or a file without pictures is an error.
std::shared_ptr<const Mpeg4Clip> Mpeg4Clip::parse(const Bytes& file, std::string& error) {
    auto clip = std::make_shared<Mpeg4Clip>();
    std::vector<Box> top, scratch;
    if (!walk_boxes(file, 0, file.size(), top) || !find_box(top, fourcc("moov"))) {
        error = "not a fragmented MP4 file";
        return nullptr;
    }
    // moov/trak/{tkhd, mdia/{mdhd, minf/stbl/stsd}}; fields only where the box holds them.
    const Box* moov = find_box(top, fourcc("moov"));
    const Box* trak = find_child(file, *moov, fourcc("trak"), scratch);
    // The box is copied because the next find_child refills scratch, to which trak points.
    Box trakBox = trak ? *trak : Box{};
    const Box* tkhd = trak ? find_child(file, trakBox, fourcc("tkhd"), scratch) : nullptr;
    if (tkhd && tkhd->size >= 92) {
        // Width and height are 16.16 fixed point: 0x02800000 >> 16 is 640.
        clip->width_ = int(endian::load_be32(&file[tkhd->offset + 84]) >> 16);
        clip->height_ = int(endian::load_be32(&file[tkhd->offset + 88]) >> 16);
    }
    const Box* mdia = trak ? find_child(file, trakBox, fourcc("mdia"), scratch) : nullptr;
    Box mdiaBox = mdia ? *mdia : Box{};
    const Box* mdhd = mdia ? find_child(file, mdiaBox, fourcc("mdhd"), scratch) : nullptr;
    // The time scale is at this offset only in version 0 of the box; version 1 has longer times
    // before it.
    if (mdhd && mdhd->size >= 24 && file[mdhd->offset + 8] == 0)
        clip->timescale_ = std::max<uint32_t>(1, endian::load_be32(&file[mdhd->offset + 20]));
    const Box* minf = mdia ? find_child(file, mdiaBox, fourcc("minf"), scratch) : nullptr;
    Box minfBox = minf ? *minf : Box{};
    const Box* stbl = minf ? find_child(file, minfBox, fourcc("stbl"), scratch) : nullptr;
    Box stblBox = stbl ? *stbl : Box{};
    const Box* stsd = stbl ? find_child(file, stblBox, fourcc("stsd"), scratch) : nullptr;
    if (!stsd) {
        error = "the MP4 file has no sample description";
        return nullptr;
    }
    // The box is kept with its header, because movie writes it back as it is.
    clip->sampleDescription_.assign(file.begin() + long(stsd->offset),
                                    file.begin() + long(stsd->offset + stsd->size));
    clip->sampleDuration_ = 0;

    // Each moof + mdat pair is one group of pictures.
    for (size_t i = 0; i + 1 < top.size(); ++i) {
        if (top[i].type != fourcc("moof") || top[i + 1].type != fourcc("mdat")) continue;
        const Box& moof = top[i];
        const Box& mdat = top[i + 1];
        // The children of traf get their own vector, since traf itself points into scratch.
        std::vector<Box> tb;
        const Box* traf = find_child(file, moof, fourcc("traf"), scratch);
        if (!traf || !walk_boxes(file, traf->offset + 8, traf->offset + traf->size, tb)) continue;
        uint32_t defaultDuration = 0, defaultSize = 0;
        if (const Box* tfhd = find_box(tb, fourcc("tfhd")); tfhd && tfhd->size >= 16) {
            uint32_t flags = endian::load_be32(&file[tfhd->offset + 8]) & 0xFFFFFF;
            size_t p = tfhd->offset + 16, end = tfhd->offset + tfhd->size;
            // Optional fields are stored in the order of their flags, so those not needed must
            // still be stepped over to reach the duration and the size.
            if (flags & 0x1) p += 8;
            if (flags & 0x2) p += 4;
            if ((flags & 0x8) && p + 4 <= end) defaultDuration = endian::load_be32(&file[p]), p += 4;
            if ((flags & 0x10) && p + 4 <= end) defaultSize = endian::load_be32(&file[p]);
        }
        const Box* trun = find_box(tb, fourcc("trun"));
        if (!trun || trun->size < 16) continue;
        uint32_t flags = endian::load_be32(&file[trun->offset + 8]) & 0xFFFFFF;
        uint32_t count = endian::load_be32(&file[trun->offset + 12]);
        size_t p = trun->offset + 16, end = trun->offset + trun->size;
        size_t data = mdat.offset + 8;
        if (flags & 0x1) {
            if (p + 4 > end) continue;
            // The offset is signed and counts from the start of the moof.
            data = moof.offset + size_t(int32_t(endian::load_be32(&file[p])));
            p += 4;
        }
        if (flags & 0x4) p += 4;
        std::vector<Bytes> group;
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t d = defaultDuration, size = defaultSize;
            // A field the run does not carry keeps its default and counts as success; a run that
            // ends too early returns false.
            auto field = [&](uint32_t flag, uint32_t& out) {
                if (!(flags & flag)) return true;
                if (p + 4 > end) return false;
                out = endian::load_be32(&file[p]);
                p += 4;
                return true;
            };
            uint32_t ignored = 0;
            // The fields are read in their stored order, and the two ignored ones must be consumed
            // to reach the next sample. Breaking off keeps the pictures already read.
            if (!field(0x100, d) || !field(0x200, size) || !field(0x400, ignored) || !field(0x800, ignored))
                break;
            if (size == 0 || data < mdat.offset + 8 || size > mdat.offset + mdat.size - data) break;
            group.push_back(from_picture_start(&file[data], size));
            // The step is the stored size, not the possibly shorter size left by
            // from_picture_start.
            data += size;
            // The first duration that is not zero serves the whole clip; movie and fragment write
            // it for all pictures.
            if (!clip->sampleDuration_ && d) clip->sampleDuration_ = d;
        }
        // Empty groups are left out, so fragment may take the first picture of a group without
        // asking.
        if (group.empty()) continue;
        clip->samples_ += uint32_t(group.size());
        clip->groups_.push_back(std::move(group));
    }
    if (clip->groups_.empty()) {
        error = "the MP4 file holds no fragments with samples";
        return nullptr;
    }
    // When no duration was found a picture lasts a tenth of a second: 1000 units at a time scale
    // of 10000.
    if (!clip->sampleDuration_) clip->sampleDuration_ = std::max<uint32_t>(1, clip->timescale_ / 10);
    return clip;
}

// Writes the moov box and, unless the form asks for an empty one, an mdat with the first group.
// With 10 pictures of 1000 units the duration is 10000; an empty moov has duration 0 and tables
// without entries.
Bytes Mpeg4Clip::movie(uint32_t creationTime, const Mpeg4MovieForm& form) const {
    const std::vector<Bytes>& first = groups_.front();
    const uint32_t n = form.emptyMoov ? 0 : uint32_t(first.size());
    const uint32_t duration = n * sampleDuration_;
    Bytes out;
    BoxWriter w(out);
    w.begin("moov");
    w.begin("mvhd");
    w.u32(0);
    w.u32(creationTime);
    w.u32(creationTime);
    w.u32(timescale_);
    w.u32(duration);
    w.u32(0x00010000);  // rate 1.0
    w.u16(0x0100);      // volume 1.0
    w.zeros(10);
    w.matrix();
    w.zeros(24);
    w.u32(2);  // next track id
    w.end();
    w.begin("trak");
    w.begin("tkhd");
    w.u32(0x000003);  // enabled, in movie
    w.u32(creationTime);
    w.u32(creationTime);
    w.u32(1);  // track id
    w.u32(0);
    w.u32(duration);
    w.zeros(8);
    w.u16(0);  // layer
    w.u16(0);  // alternate group
    w.u16(0);  // volume
    w.u16(0);
    w.matrix();
    w.u32(uint32_t(width_) << 16);   // offset 84
    w.u32(uint32_t(height_) << 16);  // offset 88
    w.end();
    w.begin("mdia");
    w.begin("mdhd");
    w.u32(0);
    w.u32(creationTime);  // offset 12
    w.u32(creationTime);
    w.u32(timescale_);  // offset 20
    w.u32(duration);    // offset 24
    w.u16(0x55C4);      // language "und"
    w.u16(0);
    w.end();
    w.begin("hdlr");
    w.u32(0);
    w.u32(0);
    for (char c : {'v', 'i', 'd', 'e'}) out.push_back(uint8_t(c));
    w.zeros(12);
    for (char c : std::string("VideoHandler")) out.push_back(uint8_t(c));
    out.push_back(0);
    w.end();
    w.begin("minf");
    w.begin("vmhd");
    w.u32(1);
    w.zeros(8);
    w.end();
    w.begin("dinf");
    w.begin("dref");
    w.u32(0);
    w.u32(1);
    w.begin("url ");
    w.u32(1);  // media in this file
    w.end();
    w.end();
    w.end();
    w.begin("stbl");
    w.bytes(sampleDescription_);
    w.begin("stts");
    w.u32(0);
    // One entry is enough, because all pictures have the same duration.
    w.u32(n ? 1 : 0);
    if (n) w.u32(n), w.u32(sampleDuration_);
    w.end();
    w.begin("stsc");
    w.u32(0);
    w.u32(n ? 1 : 0);
    // The pictures form a single chunk: from chunk 1 on, n samples each, description 1. That is
    // why stco needs just one offset.
    if (n) w.u32(1), w.u32(n), w.u32(1);
    w.end();
    w.begin("stsz");
    w.u32(0);
    w.u32(0);  // sizes follow, one per sample
    w.u32(n);
    for (uint32_t i = 0; i < n; ++i) w.u32(uint32_t(first[i].size()));
    w.end();
    w.begin("stco");
    w.u32(0);
    w.u32(n ? 1 : 0);
    // The chunk's place is unknown until the moov is complete, so the position of this field is
    // remembered.
    size_t chunkOffsetAt = w.size();
    if (n) w.u32(0);  // patched below
    w.end();
    w.end();  // stbl
    w.end();  // minf
    w.end();  // mdia
    w.end();  // trak
    // This box announces that fragments follow, and trex holds the defaults for their samples.
    w.begin("mvex");
    w.begin("trex");
    w.u32(0);
    w.u32(1);                // track id
    w.u32(1);                // sample description index
    w.u32(sampleDuration_);  // offset 20: default sample duration
    w.u32(0);                // offset 24: default sample size (sizes are in each run)
    w.u32(0);
    w.end();
    w.end();
    if (form.oversize) {
        // Adds 4208 bytes of filler, header included, to make the moov large.
        w.begin("free");
        w.zeros(4200);
        w.end();
    }
    if (form.boxSizeZero) {
        // Written by hand, because end would replace the zero size. walk_boxes refuses a box like
        // this.
        w.u32(0);
        for (char c : {'f', 'r', 'e', 'e'}) out.push_back(uint8_t(c));
    }
    w.end();  // moov
    if (n) {
        // The mdat starts where the output ends now, and its pictures 8 bytes later, after the
        // header.
        endian::store_be32(&out[chunkOffsetAt], uint32_t(out.size() + 8));
        w.begin("mdat");
        for (uint32_t i = 0; i < n; ++i) w.bytes(first[i]);
        w.end();
    }
    return out;
}

// Group numbers run on without end and wrap over the clip: with 5 groups, number 12 is group 2 in
// loop 2.
Bytes Mpeg4Clip::fragment(uint64_t group, uint32_t minSamples) const {
    const size_t g = size_t(group % groups_.size());
    const uint64_t loop = group / groups_.size();
    std::vector<const Bytes*> samples;
    // Pointers avoid copying the pictures; they stay valid because the clip does not change here.
    // Padding a group of 4 to 8 appends pictures 1, 2, 3 and 1 again, leaving out the key picture
    // at 0.
    for (const auto& s : groups_[g]) samples.push_back(&s);
    // Padding repeats the group's predicted pictures (or its only picture).
    for (size_t i = 0; samples.size() < minSamples; ++i)
        samples.push_back(&groups_[g][groups_[g].size() > 1 ? 1 + i % (groups_[g].size() - 1) : 0]);
    // Counts the clip's pictures ahead of this group, so time runs on across loops. With 50
    // pictures in groups of 10, number 12 has 100 + 20 = 120 before it and starts at 120000 for a
    // duration of 1000.
    uint64_t before = uint64_t(loop) * samples_;
    for (size_t i = 0; i < g; ++i) before += groups_[i].size();

    Bytes out;
    BoxWriter w(out);
    w.begin("moof");
    w.begin("mfhd");
    w.u32(0);
    w.u32(uint32_t(group + 1));  // sequence number
    w.end();
    w.begin("traf");
    w.begin("tfhd");
    w.u32(0x020000);  // default base is the moof; no defaults here
    w.u32(1);
    w.end();
    w.begin("tfdt");
    // Version 1 holds a 64-bit time, which an endless stream may come to need.
    w.u32(0x01000000);  // version 1
    w.u64(before * sampleDuration_);
    w.end();
    w.begin("trun");
    w.u32(0x000301);  // data offset, per-sample duration and size
    w.u32(uint32_t(samples.size()));
    size_t dataOffsetAt = w.size();
    w.u32(0);  // patched below
    for (const Bytes* s : samples) {
        w.u32(sampleDuration_);
        w.u32(uint32_t(s->size()));
    }
    w.end();
    w.end();  // traf
    w.end();  // moof
    // The output begins with the moof, so its size now is the distance to the mdat, and 8 more
    // skip that header. For 10 pictures the moof takes 88 + 80 = 168 bytes and the offset is 176.
    endian::store_be32(&out[dataOffsetAt], uint32_t(out.size() + 8));
    w.begin("mdat");
    for (const Bytes* s : samples) w.bytes(*s);
    w.end();
    return out;
}

}  // namespace camsim
