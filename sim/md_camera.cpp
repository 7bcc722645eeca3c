// MotionSetup's camera: knobs, scene, coding, ground truth and detector (see md_camera.h).
#include "sim/md_camera.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/jpeg_compress.h"

namespace camsim {

namespace {

// Turns a camera's text settings into motion scenes and judges what moved in them. md_profile_key
// fills an MdProfile, render_scene paints planes from it for a given frame and camera number, and
// encode_scene codes those planes as a JPEG. block_changes compares the planes of two pictures,
// not their coded form, and MdDetector::update weighs the result against areas read by
// parse_md_area. Drawing keeps no state, so equal arguments give an equal picture; the detector
// does keep state, and its calls must come in time order.
bool read_int(const std::string& text, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test, because strtol then stops on the terminator as it does after
    // a good number. The range also refuses the limits strtol returns on overflow and makes the
    // cast to int lossless.
    if (text.empty() || *end != '\0' || v < -1000000 || v > 1000000) return false;
    out = int(v);
    return true;
}

// Empty parts in the middle are kept, but getline yields none after a final separator: "1,,2"
// gives three parts, "1,2," gives two and empty text gives none.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::stringstream ss(text);
    while (std::getline(ss, part, sep)) {
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        while (!part.empty() && part.back() == ' ') part.pop_back();
        out.push_back(part);
    }
    return out;
}

// A refused value leaves out untouched, so the caller's knob keeps its earlier setting.
bool parse_flag(const std::string& v, bool& out) {
    if (v != "0" && v != "1") return false;
    out = v == "1";
    return true;
}

// A small integer hash: the texture of a point of the scene.
uint32_t hash2(int32_t a, int32_t b, uint32_t seed) {
    // The products and the sum bind tighter than the xor. Unsigned arithmetic gives negative
    // coordinates a defined, wrapping result.
    uint32_t h = uint32_t(a) * 0x9E3779B1u ^ (uint32_t(b) + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// 3 x 5 digits, one row per 3 bits.
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Where an object stands in frame `frame`, in reference pixels.
void object_position(const SceneObject& o, uint32_t frame, int& x, int& y) {
    // A limited path stops after o.frames steps: with x 10, dx 8 and frames 5, the object stands
    // at 50 from frame 5 on.
    if (o.frames >= 0) {
        const int64_t steps = std::min<int64_t>(frame, o.frames);
        x = int(o.x + o.dx * steps);
        y = int(o.y + o.dy * steps);
        return;
    }
    // Bouncing inside 640 x 480: the path folded back at each edge.
    auto fold = [](int64_t p, int span) {
        // An object as wide or as high as the reference picture has no room to move on that axis;
        // returning here also avoids a modulo by zero.
        if (span <= 0) return 0;
        // One trip there and back is 2 * span long. For a width of 64 the span is 576, so p = 600
        // folds to 1152 - 600 = 552. The remainder of a negative p is negative and is shifted up
        // first: -10 becomes 1142 and folds to 10.
        int64_t m = p % (2 * int64_t(span));
        if (m < 0) m += 2 * int64_t(span);
        return int(m <= span ? m : 2 * span - m);
    };
    x = fold(int64_t(o.x) + int64_t(o.dx) * frame, 640 - o.w);
    y = fold(int64_t(o.y) + int64_t(o.dy) * frame, 480 - o.h);
}

}  // namespace

// The return value tells whether the key belongs here, ok whether its value was taken. A known key
// with a bad value therefore returns true with ok false and why set, and the profile stays as it
// was.
bool md_profile_key(MdProfile& p, const std::string& key, const std::string& v, std::string& why, bool& ok) {
    ok = true;
    if (key == "md") {
        ok = parse_flag(v, p.enabled);
        if (!ok) why = "expected 0 or 1";
    } else if (key == "md_ready") {
        // Codes are gathered aside and stored at the end, so one bad part leaves the old list
        // whole. An empty value stores an empty list.
        std::vector<int> codes;
        for (const std::string& part : v.empty() ? std::vector<std::string>{} : split(v, ',')) {
            int code = 0;
            if (!read_int(part, code) || code < 0 || code > 99) {
                ok = false;
                why = "notice codes, comma-separated";
                return true;
            }
            codes.push_back(code);
        }
        p.ready = codes;
    } else if (key == "md_ready_delay_ms" || key == "md_quality" || key == "scene_flicker") {
        int n = 0;
        const bool quality = key == "md_quality";
        // read_int comes first, so the range test sees a parsed number and not the initial 0.
        ok = read_int(v, n) && n >= (quality ? 60 : 0) && n <= (quality ? 100 : key == "scene_flicker" ? 64 : 600000);
        if (!ok) why = quality ? "60-100" : key == "scene_flicker" ? "0-64" : "0-600000 ms";
        else (quality ? p.quality : key == "scene_flicker" ? p.flicker : p.readyDelayMs) = n;
    } else if (key == "md_quality_changes" || key == "md_list_charset" || key == "scene_still" ||
               key == "scene_counter") {
        // The reference picks the field once; parse_flag writes through it when the value is
        // valid.
        bool& field = key == "md_quality_changes" ? p.qualityChanges
                      : key == "md_list_charset"  ? p.listCharset
                      : key == "scene_still"      ? p.still
                                                  : p.counter;
        ok = parse_flag(v, field);
        if (!ok) why = "expected 0 or 1";
    } else if (key == "md_list") {
        ok = v == "2008" || v == "count-5" || v == "utf16";
        if (!ok) why = "2008, count-5 or utf16";
        else p.listForm = v;
    } else if (key == "scene_object") {
        const std::vector<std::string> parts = split(v, ',');
        // The last entry is preset to -1, so a value of six parts gives an object that bounces
        // without end.
        int n[7] = {0, 0, 0, 0, 0, 0, -1};
        ok = parts.size() == 6 || parts.size() == 7;
        for (size_t i = 0; ok && i < parts.size(); ++i) ok = read_int(parts[i], n[i]);
        // The size limits keep the spans in object_position from going negative. The position is
        // not limited, since render_scene clips what lies outside.
        ok = ok && n[2] > 0 && n[3] > 0 && n[2] <= 640 && n[3] <= 480 && n[6] >= -1;
        if (!ok) why = "expected x,y,w,h,dx,dy[,frames]";
        else p.objects.push_back(SceneObject{n[0], n[1], n[2], n[3], n[4], n[5], n[6]});
    } else {
        return false;
    }
    return true;
}

// Layers are painted in a fixed order: background, objects, counter, flicker. A later object
// covers an earlier one. A size outside 1 to 4096 gives an empty picture with width 0, which
// encode_scene and block_changes both turn into an empty result.
ScenePicture render_scene(const MdProfile& p, int width, int height, uint32_t frame, int camera) {
    ScenePicture pic;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return pic;
    pic.width = width;
    pic.height = height;
    const size_t n = size_t(width) * size_t(height);
    pic.y.resize(n);
    pic.cb.resize(n);
    pic.cr.resize(n);
    const uint32_t seed = uint32_t(camera);
    // The background: fixed texture, the same in every picture.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = size_t(y) * size_t(width) + size_t(x);
            // Working in 640 x 480 coordinates keeps the layout of the scene the same at other
            // picture sizes.
            const int rx = x * 640 / width, ry = y * 480 / height;
            // With a camera number that is not negative, the sum runs from 50 to 50 + 109 + 23 =
            // 182 and fits a byte.
            pic.y[at] = uint8_t(50 + ((rx >> 4) * 37 + (ry >> 4) * 53 + int(seed) * 11) % 110 +
                                int(hash2(rx >> 1, ry >> 1, seed) % 24));
            pic.cb[at] = uint8_t(112 + ((rx >> 5) + (ry >> 5)) % 3 * 16);
            pic.cr[at] = uint8_t(120 + ((rx >> 6) * 3 + (ry >> 6)) % 4 * 8);
        }
    // A still scene is drawn as frame 0, so objects stand at their starting places.
    const uint32_t moved = p.still ? 0 : frame;
    for (const SceneObject& o : p.objects) {
        int ox = 0, oy = 0;
        object_position(o, moved, ox, oy);
        // The texture is the object's own: it moves with the object.
        for (int ry = std::max(oy, 0); ry < std::min(oy + o.h, 480); ++ry)
            for (int rx = std::max(ox, 0); rx < std::min(ox + o.w, 640); ++rx) {
                // In a 320 x 240 picture, reference columns 0 and 1 both land on column 0, and the
                // one painted last stays.
                const int x = rx * width / 640, y = ry * height / 480;
                const size_t at = size_t(y) * size_t(width) + size_t(x);
                // The seed is a constant, so objects share one texture counted from their own
                // corner, whichever camera films them.
                pic.y[at] = uint8_t(hash2(rx - ox, ry - oy, 0xB10Cu) & 0xFF);
                pic.cb[at] = 96;
                pic.cr[at] = 168;
            }
    }
    if (p.counter && !p.still) {
        // The frame counter: white digits, two pixels a dot, at the top left.
        const std::string text = std::to_string(frame);
        int x0 = 8;
        for (char ch : text) {
            const uint8_t* glyph = kDigits[ch - '0'];
            for (int gy = 0; gy < 5; ++gy)
                for (int gx = 0; gx < 3; ++gx) {
                    // Bit 4 is the left column: a row of 6 lights the first two dots and leaves
                    // the third dark.
                    const bool on = glyph[gy] & (4 >> gx);
                    for (int d = 0; d < 4; ++d) {
                        // The two bits of d pick a pixel of the 2 x 2 dot. Unlit dots are painted
                        // dark too, so digits stay readable over any background.
                        const int x = x0 + gx * 2 + (d & 1), y = 8 + gy * 2 + (d >> 1);
                        if (x < width && y < height) pic.y[size_t(y) * size_t(width) + size_t(x)] = on ? 235 : 16;
                    }
                }
            x0 += 8;
        }
    }
    // Flicker comes last and so shifts the counter as well. With flicker 5, neighbouring frames
    // differ by 10 levels except where the clamp cuts in.
    if (p.flicker > 0 && !p.still) {
        const int delta = (frame & 1) ? p.flicker : -p.flicker;
        for (uint8_t& v : pic.y) v = uint8_t(std::clamp(int(v) + delta, 0, 255));
    }
    return pic;
}

Bytes encode_scene(const ScenePicture& pic, int quality, JpegForm::Sampling sampling, const KxSegment& kx) {
    if (pic.width <= 0 || pic.height <= 0) return {};
    const bool grey = sampling == JpegForm::Sampling::Grey;
    CompressOwner c(pic.width, pic.height);
    // The planes go in as they are: the coded luma is exactly the picture's.
    c.cinfo.input_components = grey ? 1 : 3;
    // The input colour space must be set before jpeg_set_defaults, which derives the coded one
    // from it. Planes given as YCbCr are then stored without a colour conversion.
    c.cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_set_defaults(&c.cinfo);
    jpeg_set_quality(&c.cinfo, std::clamp(quality, 1, 100), TRUE);
    if (!grey) {
        // Chroma keeps the default factor 1, so 2 x 2 for luma halves chroma both ways (4:2:0),
        // and 2 x 1 halves it across only (4:2:2).
        c.cinfo.comp_info[0].h_samp_factor = 2;
        c.cinfo.comp_info[0].v_samp_factor = sampling == JpegForm::Sampling::Yuv422 ? 1 : 2;
    }
    const Bytes seg = kx_segment_bytes(kx);
    c.start(&seg);
    std::vector<uint8_t> row(size_t(pic.width) * (grey ? 1 : 3));
    // jpeg_write_scanlines advances next_scanline, which ends the loop and picks the source row.
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
        const size_t base = size_t(c.cinfo.next_scanline) * size_t(pic.width);
        for (int x = 0; x < pic.width; ++x) {
            if (grey) {
                row[size_t(x)] = pic.y[base + size_t(x)];
            } else {
                row[size_t(x) * 3] = pic.y[base + size_t(x)];
                row[size_t(x) * 3 + 1] = pic.cb[base + size_t(x)];
                row[size_t(x) * 3 + 2] = pic.cr[base + size_t(x)];
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c.cinfo, &r, 1);
    }
    // Finishing writes the last coded data and the end marker, so the bytes may be copied only
    // after it.
    jpeg_finish_compress(&c.cinfo);
    return Bytes(c.out, c.out + c.outSize);
}

size_t BlockChanges::changed() const {
    return size_t(std::count_if(levels.begin(), levels.end(), [](uint8_t l) { return l > 0; }));
}

// Pictures of different sizes give an empty result, which MdDetector::update skips.
BlockChanges block_changes(const ScenePicture& a, const ScenePicture& b) {
    BlockChanges c;
    if (a.width != b.width || a.height != b.height || a.width <= 0) return c;
    // Rounding up gives a partial block at the right or bottom edge its own cell: 180 lines make
    // 23 rows.
    c.gridWidth = (a.width + 7) / 8;
    c.gridHeight = (a.height + 7) / 8;
    c.levels.assign(size_t(c.gridWidth) * size_t(c.gridHeight), 0);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const size_t at = size_t(y) * size_t(a.width) + size_t(x);
            const uint8_t d = uint8_t(std::abs(int(a.y[at]) - int(b.y[at])));
            uint8_t& level = c.levels[size_t(y / 8) * size_t(c.gridWidth) + size_t(x / 8)];
            // Keeping the largest difference lets a single changed sample mark its block.
            level = std::max(level, d);
        }
    const bool pal = a.width == 768 || a.height == 576;
    c.referenceWidth = pal ? 96 : 80;
    c.referenceHeight = pal ? 72 : 60;
    c.reference.resize(size_t(c.referenceWidth) * size_t(c.referenceHeight));
    for (int ry = 0; ry < c.referenceHeight; ++ry)
        for (int rx = 0; rx < c.referenceWidth; ++rx) {
            // Reference blocks are looked up by scaling. A 320-wide picture has 40 block columns,
            // so reference columns 2 and 3 both read column 1.
            const int gx = std::min(rx * c.gridWidth / c.referenceWidth, c.gridWidth - 1);
            const int gy = std::min(ry * c.gridHeight / c.referenceHeight, c.gridHeight - 1);
            c.reference[size_t(ry) * size_t(c.referenceWidth) + size_t(rx)] =
                c.levels[size_t(gy) * size_t(c.gridWidth) + size_t(gx)];
        }
    return c;
}

bool parse_md_area(const std::string& text, MdArea& out) {
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() != 8) return false;
    int n[8];
    for (size_t i = 0; i < 8; ++i)
        if (!read_int(parts[i], n[i])) return false;
    if (n[0] != 0 && n[0] != 1) return false;
    // Level, size and duration are pulled into range, not refused: 300, -5 and 99 become 256, 0
    // and 50. The rectangle is stored as given; update ignores an empty or negative one.
    out = MdArea{n[0] == 1, n[1], n[2], n[3], n[4], std::clamp(n[5], 1, 256), std::max(n[6], 0), std::clamp(n[7], 0, 50)};
    return true;
}

// The last evaluation time returns to -1, so the next update with changes evaluates at once.
void MdDetector::reset() {
    *this = MdDetector();
}

std::optional<int> MdDetector::update(const MdParameters& params, const BlockChanges& changes, int64_t nowMs) {
    if (changes.reference.empty()) return std::nullopt;
    // Changes gathered on another grid cannot be matched to the new blocks and are dropped.
    if (pendingWidth_ != changes.referenceWidth || pendingHeight_ != changes.referenceHeight) {
        pending_.assign(changes.reference.size(), 0);
        pendingWidth_ = changes.referenceWidth;
        pendingHeight_ = changes.referenceHeight;
    }
    // Gathering comes before the rate check, so a change in a picture that is not evaluated still
    // counts at the next evaluation.
    for (size_t i = 0; i < pending_.size(); ++i) pending_[i] = std::max(pending_[i], changes.reference[i]);
    // The rate is in tenths, so 50 means 5 a second and a gap of 10000 / 50 = 200 ms.
    if (params.rateTenths > 0 && lastEvalMs_ >= 0 && nowMs - lastEvalMs_ < 10000 / params.rateTenths)
        return std::nullopt;
    lastEvalMs_ = nowMs;
    int d1 = 0;
    for (int k = 0; k < 4; ++k) {
        const MdArea& a = params.areas[k];
        counts_[k] = 0;
        const bool used = a.enabled && a.left < a.right && a.top < a.bottom && a.left >= 0 && a.top >= 0 &&
                          (params.selected == 0 || params.selected == k + 1);
        if (!used) {
            // An unused area forgets its detection and starts afresh when it is used again.
            detecting_[k] = false;
            lastAboveMs_[k] = -1;
            continue;
        }
        for (int y = a.top; y < std::min(a.bottom, pendingHeight_); ++y)
            for (int x = a.left; x < std::min(a.right, pendingWidth_); ++x)
                if (pending_[size_t(y) * size_t(pendingWidth_) + size_t(x)] >= a.level) ++counts_[k];
        // A size of 0 is reached with no changed block, so such an area detects at each
        // evaluation.
        if (counts_[k] >= a.size) {
            lastAboveMs_[k] = nowMs;
            detecting_[k] = true;
        } else if (detecting_[k] && (a.duration == 0 || nowMs - lastAboveMs_[k] > int64_t(a.duration) * 100)) {
            detecting_[k] = false;
        }
        if (detecting_[k]) d1 = 1;
    }
    // Cleared only after the loop, because the areas may overlap and read the same blocks.
    std::fill(pending_.begin(), pending_.end(), 0);
    d1_ = d1;
    return d1;
}

}  // namespace camsim
