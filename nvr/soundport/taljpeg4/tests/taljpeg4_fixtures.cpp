// Pictures and helpers of the TalJPEG4 tests and fuzz seeds.
#include "taljpeg4_fixtures.h"

#include <algorithm>
#include <stdexcept>

#include "sim/media.h"

namespace taljpeg4test {

namespace {

// Makes the pictures the tests run on and the helpers that decode, compare and edit them. Make
// encodes the whole set, Fixtures builds it once and keeps it, and FixtureNamed hands out
// references into it. DecodeBitmap drives one handle from open through header query and line
// decodes to close; Decode24 and TopDown turn its result into an image with the top row first, and
// Reference gives libjpeg-turbo's decode of the same bytes. FindMarker and Insert work on encoded
// streams, while HandMade writes one from scratch.
Bytes Encode(const jpegtest::Options& o, uint32_t seed) {
    return jpegtest::compress(o, jpegtest::picture(o.width, o.height, o.components, seed, o.width / 4,
                                                   o.height / 4, std::min(o.width, o.height) / 3));
}

// The last two arguments are the horizontal and vertical sampling factors: 2, 1 makes the 4:2:2
// fixtures and 2, 2 the 4:2:0 ones.
jpegtest::Options Colour(int w, int h, int hf, int vf) {
    jpegtest::Options o;
    o.width = w;
    o.height = h;
    o.h = hf;
    o.v = vf;
    return o;
}

jpegtest::Options Grey(int w, int h) {
    jpegtest::Options o = Colour(w, h, 1, 1);
    o.components = 1;
    return o;
}

// Segment payloads full of 0xFF pairs that look like markers, stuffing and fill bytes.
Bytes MarkerLookalikes(uint8_t tag) {
    Bytes b = {tag, 0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xC0, 0xFF, 0xDA, 0xFF, 0xD0, 0xFF};
    // Every third byte is 0xFF, including the last one (i = 39), so the payload also ends on 0xFF
    // right before whatever follows the segment.
    for (int i = 0; i < 40; ++i) b.push_back(uint8_t(i % 3 == 0 ? 0xFF : 0x11 * i));
    return b;
}

std::vector<Fixture> Make() {
    std::vector<Fixture> f;
    auto add = [&](const std::string& name, const jpegtest::Options& o, uint32_t seed) {
        f.push_back({name, Encode(o, seed)});
        // An empty result means the encoder failed; throwing here names the fixture instead of
        // letting tests run on no data.
        if (f.back().jpeg.empty()) throw std::runtime_error("libjpeg-turbo could not encode " + name);
    };
    add("444", Colour(96, 64, 1, 1), 1);
    add("422", Colour(80, 48, 2, 1), 2);
    add("420", Colour(96, 80, 2, 2), 3);
    add("1x2", Colour(64, 64, 1, 2), 4);
    add("grey", Grey(72, 40), 5);
    {
        jpegtest::Options o = Grey(48, 32);
        o.h = o.v = 2;  // one component: decoded as 8 x 8 MCUs whatever the frame header says
        add("grey sampled 2x2", o, 6);
    }
    // These sizes are not whole MCUs: 61 x 47 in 16 x 16 MCUs takes 4 x 3 of them, covering 64 x
    // 48, so the right and bottom edges must be cropped.
    add("420 61x47", Colour(61, 47, 2, 2), 7);
    add("422 37x29", Colour(37, 29, 2, 1), 8);
    add("444 13x11", Colour(13, 11, 1, 1), 9);
    add("1x2 21x19", Colour(21, 19, 1, 2), 10);
    add("grey 13x9", Grey(13, 9), 11);
    {
        jpegtest::Options o = Colour(96, 64, 2, 2);
        // The picture has 6 x 4 MCUs of 16 x 16, so an interval of 3 puts a restart in the middle
        // of each row as well as at row ends.
        o.restart_interval = 3;
        add("420 restart 3", o, 12);
    }
    {
        jpegtest::Options o = Colour(56, 40, 1, 1);
        o.restart_interval = 7;  // one MCU row
        add("444 restart per row", o, 13);
    }
    {
        jpegtest::Options o = Colour(64, 48, 1, 1);
        o.store_rgb = true;
        add("Adobe RGB", o, 14);
        // The options carry over from one add to the next: store_rgb stays set here, and adobe
        // stays off for the JFIF picture after it.
        o.adobe = false;
        add("RGB ids without Adobe", o, 15);
        o.jfif = true;
        add("RGB with JFIF", o, 16);
    }
    {
        jpegtest::Options o = Colour(64, 48, 2, 2);
        o.jfif = false;
        add("YCbCr ids without JFIF", o, 17);
        o.adobe = true;
        add("YCbCr Adobe 1 without JFIF", o, 18);
        o.jfif = true;
        add("YCbCr Adobe 1 with JFIF", o, 19);
    }
    {
        jpegtest::Options o = Colour(64, 48, 2, 1);
        o.segments = {
            {0xE1, MarkerLookalikes('E')}, {0xFE, MarkerLookalikes('C')}, {0xEF, MarkerLookalikes('F')}};
        add("APP1 COM APP15 with 0xFF", o, 20);
    }
    {
        jpegtest::Options o = Colour(96, 64, 2, 2);
        o.optimize = true;
        add("420 optimised tables", o, 21);
    }
    {
        jpegtest::Options o = Colour(64, 64, 1, 1);
        o.quality = 100;
        add("444 quality 100", o, 22);
        o.optimize = true;
        add("444 quality 100 optimised", o, 23);
    }
    {
        jpegtest::Options o = Colour(80, 64, 2, 2);
        o.quality = 20;
        add("420 quality 20", o, 24);
        o.quality = 10;
        o.baseline = false;  // quantisers above 255: 16-bit tables in an extended frame
        add("420 16-bit tables", o, 25);
    }
    camsim::KxSegment kx;
    kx.cameraTime = 1700000000;
    f.push_back({"KX 320x240", camsim::jpeg_test_frame(320, 240, 7, 75, &kx)});
    f.push_back({"KX 640x480", camsim::jpeg_test_frame(640, 480, 31, 75, &kx)});
    return f;
}

}  // namespace

// The local static is built on the first call and never changed, so references into it stay valid
// while tests run. If Make throws, the next call tries again.
const std::vector<Fixture>& Fixtures() {
    static const std::vector<Fixture> fixtures = Make();
    return fixtures;
}

const Bytes& FixtureNamed(const std::string& name) {
    for (const Fixture& f : Fixtures())
        if (f.name == name) return f.jpeg;
    throw std::out_of_range("no fixture " + name);
}

Image Reference(const Bytes& jpeg) {
    jpegtest::DecodeOptions o;
    o.out = jpegtest::DecodeOptions::Out::kBgr;
    o.islow = true;
    o.fancy_upsampling = false;
    Image image;
    // A failed decode yields an empty image, dropping whatever was written before the error.
    if (!jpegtest::decode(jpeg, o, &image)) image = Image{};
    return image;
}

Bitmap DecodeBitmap(const Bytes& jpeg, uint16_t bitCount, uint32_t flags, bool topDown, int32_t chunk) {
    Bitmap b;
    jpgRHandle h = nullptr;
    b.openStatus = jpgROpenMemory(jpeg.data(), int32_t(jpeg.size()), flags, &h);
    if (b.openStatus != kJpgOk) return b;
    b.info.header.bitCount = bitCount;
    b.status = jpgRDecode(h, 0, nullptr, &b.info);
    const int32_t width = b.info.header.width, height = b.info.header.height;
    // The query also writes to the header, so the wanted depth is set again before decoding.
    b.info.header.bitCount = bitCount;
    // A negative height marks a top-down bitmap; the local height stays positive for the sizes and
    // loops below.
    if (topDown) b.info.header.height = -height;
    // Rows are rounded up to a multiple of 4 bytes: 61 pixels at 24 bits are 183 bytes, giving a
    // stride of 184.
    b.stride = (int64_t(bitCount / 8) * width + 3) & ~int64_t(3);
    b.pixels.assign(size_t(b.stride * height), 0xA5);
    if (b.status == kJpgOk) {
        const int32_t step = chunk > 0 ? chunk : height;
        for (int32_t done = 0; done < height && b.status == kJpgOk; done += step) {
            const int32_t n = std::min(step, height - done);
            // Each call gets the lowest address of its own band. Bottom-up with 47 lines in chunks
            // of 16, the bands start at rows 31, 15 and 0, the last one holding 15 lines.
            uint8_t* dest = b.pixels.data() + (topDown ? done : height - done - n) * b.stride;
            b.status = jpgRDecode(h, n, dest, &b.info);
        }
    }
    (void)jpgRClose(h);
    const int64_t used = int64_t(bitCount / 8) * width;
    for (int32_t y = 0; y < height; ++y)
        for (int64_t i = used; i < b.stride; ++i)
            if (b.pixels[size_t(y * b.stride + i)] != 0xA5) b.paddingIntact = false;
    return b;
}

// The sign of the header's height tells the row order, and channels must equal the bitmap's bytes
// per pixel.
Image TopDown(const Bitmap& b, int channels) {
    Image image;
    image.width = b.info.header.width;
    image.height = std::abs(b.info.header.height);
    image.channels = channels;
    const bool bottomUp = b.info.header.height > 0;
    const size_t rowBytes = size_t(image.width) * size_t(channels);
    for (int y = 0; y < image.height; ++y) {
        const int64_t row = bottomUp ? image.height - 1 - y : y;
        const uint8_t* p = b.pixels.data() + row * b.stride;
        image.pixels.insert(image.pixels.end(), p, p + rowBytes);
    }
    return image;
}

uint32_t Decode24(const Bytes& jpeg, uint32_t flags, Image* out) {
    const Bitmap b = DecodeBitmap(jpeg, 24, flags);
    // Tested first because b.status keeps its initial 0 when the open fails.
    if (b.openStatus != kJpgOk) return b.openStatus;
    if (b.status != kJpgOk) return b.status;
    *out = TopDown(b, 3);
    return b.paddingIntact ? kJpgOk : 0xDEADu;  // a decode that wrote into the row padding
}

size_t FindMarker(const Bytes& jpeg, int code, int nth) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const int m = 0xFF00 | jpeg[at + 1];
        // nth counts down only on a matching marker, so 0 picks the first match.
        if (m == code && nth-- == 0) return at;
        // Comes after the match so that SOS itself can be found; the entropy-coded data behind it
        // has no segment lengths to follow.
        if (m == 0xFFDA || m == 0xFFD9) break;
        // The length field counts itself but not the marker: a length of 67 moves on by 69 bytes.
        at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return std::string::npos;
}

Bytes Insert(const Bytes& jpeg, size_t at, const Bytes& bytes) {
    Bytes out(jpeg.begin(), jpeg.begin() + ptrdiff_t(at));
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), jpeg.begin() + ptrdiff_t(at), jpeg.end());
    return out;
}

Bytes HandMade(int width, int height, int components, const Bytes& dcTable, const Bytes& acTable,
               const Bytes& data, bool eoi) {
    Bytes j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    j.insert(j.end(), 64, 1);
    // 8 covers the length, precision, height, width and component count; four components give 20,
    // so the high length byte can stay 0.
    const int sofLength = 8 + 3 * components;
    j.insert(j.end(), {0xFF, 0xC0, 0x00, uint8_t(sofLength), 8, uint8_t(height >> 8), uint8_t(height),
                       uint8_t(width >> 8), uint8_t(width), uint8_t(components)});
    for (int c = 0; c < components; ++c) j.insert(j.end(), {uint8_t(c + 1), 0x11, 0x00});
    for (int tc = 0; tc < 2; ++tc) {
        const Bytes& t = tc == 0 ? dcTable : acTable;
        // 2 length bytes, 1 class and id byte, then the table: 16 counts and one symbol make 20.
        const size_t length = 3 + t.size();
        j.insert(j.end(), {0xFF, 0xC4, uint8_t(length >> 8), uint8_t(length), uint8_t(tc << 4)});
        j.insert(j.end(), t.begin(), t.end());
    }
    j.insert(j.end(), {0xFF, 0xDA, 0x00, uint8_t(6 + 2 * components), uint8_t(components)});
    for (int c = 0; c < components; ++c) j.insert(j.end(), {uint8_t(c + 1), 0x00});
    j.insert(j.end(), {0x00, 0x3F, 0x00});
    // Copied as given, so a caller that needs a 0xFF data byte must add the stuffed 0x00 itself.
    j.insert(j.end(), data.begin(), data.end());
    if (eoi) j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

}  // namespace taljpeg4test
