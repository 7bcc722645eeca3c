// TalJPEG4 status codes: pictures the reader refuses at open or while decoding (damaged,
// hostile or beyond its bounds), wrong arguments, and handles whose identification is damaged.
#include <gtest/gtest.h>

#include <optional>

#include "nvr/soundport/taljpeg4/jpgr_context.h"
#include "taljpeg4_fixtures.h"

using namespace taljpeg4test;

namespace {

// Checks which status the TalJPEG4 calls return for bad pictures, bad arguments and damaged
// handles. The first test runs a table of pictures, some edited from one encoded fixture and some
// built by hand, through an open and, where a decode result is given, through DecodeBitmap. The
// second keeps one handle open over a series of calls whose order matters, because one of them
// uses up the picture's lines. The third alters words in the handle's own memory and puts them
// back, so the same handle must still close normally at the end.
Bytes Cut(const Bytes& b, size_t end) {
    return Bytes(b.begin(), b.begin() + ptrdiff_t(end));
}

// Looks at every byte pair, entropy-coded data included, whereas FindMarker walks only the
// segments in front of that data.
bool HasEoiPair(const Bytes& b) {
    // Writing the bound as i + 1 < size keeps an empty input out of the loop; size() - 1 would
    // wrap to a huge size_t.
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xD9) return true;
    return false;
}

// Width and height must agree with the 96 x 80 picture handed to compress along with these
// options.
jpegtest::Options Progressive() {
    jpegtest::Options o;
    o.width = 96;
    o.height = 80;
    o.h = o.v = 2;
    o.progressive = true;
    return o;
}

// A grey 8 x 8 picture with DC code "0" (category 0) and one AC code "0" (run 0, size 1).
const Bytes kDc = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
// With these tables 0x3F is the bits 0, 0 1, 11111: the DC code, an AC code with its one value
// bit, then ones that match no code, hence kJpgBadAcCode. 0x2A is 0, 0 1, 0 1, 0 1, 0: three whole
// AC coefficients and a fourth code whose value bit is missing, hence kJpgNoMoreData when no EOI
// follows.
const Bytes kAc = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

}  // namespace

// The first row decodes the fixture unedited, so a refusal in a row that edits base comes from the
// edit.
TEST(Status, RefusedPicturesGiveTheirCodes) {
    const Bytes& base = FixtureNamed("420");  // 96 x 80, YCbCr 4:2:0
    // Patches count from the marker's 0xFF: the frame type is at sof + 1, height at + 5, width at
    // + 7, the component count at + 9, and the first component's sampling and quantisation table
    // at + 11 and + 12. Writing {0x20, 0x01} at sof + 7 therefore makes the width 0x2001 = 8193.
    const size_t sof = FindMarker(base, 0xFFC0), sos = FindMarker(base, 0xFFDA);
    // At dqt + 3 is the low byte of the length, normally 67 for an 8-bit table (2 + 1 + 64); 0x42
    // declares 66, one byte too few. The byte at + 4 of a DHT holds the class in its high half and
    // the id in its low half.
    const size_t dqt = FindMarker(base, 0xFFDB), dht = FindMarker(base, 0xFFC4);
    // An npos here would wrap in the sums below, so that sof + 1 became 0 and the patch hit the
    // start of the picture.
    ASSERT_NE(sof, std::string::npos);
    ASSERT_NE(sos, std::string::npos);
    const Bytes noEoi = Cut(base, base.size() - 2);
    // Removing the last two bytes is enough only if no other 0xFF 0xD9 pair is left for the reader
    // to find.
    ASSERT_FALSE(HasEoiPair(noEoi));
    const Bytes progressive = jpegtest::compress(Progressive(), jpegtest::picture(96, 80, 3, 1));
    const size_t sof2 = FindMarker(progressive, 0xFFC2);
    ASSERT_NE(sof2, std::string::npos);
    jpegtest::Options arithmetic;
    arithmetic.arithmetic = true;
    // The length 0x0114 = 276 is 2 + 1 + 16 + 257, so the segment is consistent. The counts
    // appended below, 2 codes of 15 bits and 255 of 16 bits, also fit their code lengths, which
    // leaves the symbol total as the only thing to refuse.
    Bytes overfull = {0xFF, 0xC4, 0x01, 0x14, 0x11};  // 257 symbols, all inside the segment
    overfull.insert(overfull.end(), 14, 0);
    overfull.insert(overfull.end(), {2, 255});
    overfull.insert(overfull.end(), 257, 0x01);

    struct Case {
        const char* name;
        Bytes jpeg;
        uint32_t flags;
        uint32_t open;
        std::optional<uint32_t> decode;  // 24-bit decode of every line; none: not decoded
    } cases[] = {
        {"the fixture itself", base, 0, kJpgOk, kJpgOk},
        {"no SOI", Patched(base, 1, {0xD9}), 0, kJpgNotJpeg, {}},
        {"no EOI anywhere", noEoi, 0, kJpgNotJpeg, {}},
        {"no EOI, check waived (2)", noEoi, kJpgROpenNoEoiCheck, kJpgOk, kJpgOk},
        {"no EOI, check waived (4)", noEoi, kJpgROpenNoEoiCheckAlt, kJpgOk, kJpgOk},
        {"bytes after the EOI", Insert(base, base.size(), {0xFF, 0xD8, 0x12, 0xFF}), 0, kJpgOk, kJpgOk},
        {"progressive: opens, not decoded", progressive, 0, kJpgOk, kJpgUnsupported},
        {"lossless: opens, not decoded", Patched(base, sof + 1, {0xC3}), 0, kJpgOk, kJpgUnsupported},
        {"arithmetic coding",
         jpegtest::compress(arithmetic, jpegtest::picture(64, 48, 3, 1)),
         0,
         kJpgUnsupported,
         {}},
        {"differential frame", Patched(base, sof + 1, {0xC5}), 0, kJpgUnsupported, {}},
        {"width 8193", Patched(base, sof + 7, {0x20, 0x01}), 0, kJpgUnsupported, {}},
        {"height 65535", Patched(base, sof + 5, {0xFF, 0xFF}), 0, kJpgUnsupported, {}},
        {"height 0 (left to a DNL)", Patched(base, sof + 5, {0, 0}), 0, kJpgUnsupported, {}},
        {"width 0", Patched(base, sof + 7, {0, 0}), 0, kJpgUnsupported, {}},
        {"8192 x 8192 baseline opens", Patched(base, sof + 5, {0x20, 0, 0x20, 0}), 0, kJpgOk, {}},
        {"progressive 2048 x 2048 opens", Patched(progressive, sof2 + 5, {0x08, 0, 0x08, 0}), 0, kJpgOk, {}},
        {"progressive 8192 x 8192: over 64 MiB",
         Patched(progressive, sof2 + 5, {0x20, 0, 0x20, 0}),
         0,
         kJpgUnsupported,
         {}},
        {"5 components", Patched(base, sof + 9, {5}), 0, kJpgUnsupported, {}},
        {"sampling factor 0", Patched(base, sof + 11, {0x02}), 0, kJpgUnsupported, {}},
        {"sampling factor 3", Patched(base, sof + 11, {0x32}), 0, kJpgUnsupported, {}},
        {"DQT table id 4", Patched(base, dqt + 4, {0x04}), 0, kJpgNotJpeg, {}},
        {"DQT first entry 0", Patched(base, dqt + 5, {0}), 0, kJpgNotJpeg, {}},
        {"quantisation table never defined", Patched(base, sof + 12, {3}), 0, kJpgNotJpeg, {}},
        {"DQT longer than its segment", Patched(base, dqt + 3, {0x42}), 0, kJpgBadSegmentLength, {}},
        {"DHT table id 4", Patched(base, dht + 4, {0x04}), 0, kJpgNotJpeg, {}},
        {"DHT table class 2", Patched(base, dht + 4, {0x20}), 0, kJpgNotJpeg, {}},
        {"DHT longer than its segment",
         Patched(base, dht + 2, {base[dht + 2], uint8_t(base[dht + 3] - 1)}),
         0,
         kJpgBadSegmentLength,
         {}},
        {"DHT of 257 symbols", Insert(base, dht, overfull), 0, kJpgNotJpeg, {}},
        {"DHT codes overflowing their length",
         Insert(base, dht,
                {0xFF, 0xC4, 0x00, 0x16, 0x01, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}),
         0,
         kJpgNotJpeg,
         {}},
        {"DC symbol above 15",
         Insert(base, dht,
                {0xFF, 0xC4, 0x00, 0x14, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}),
         0,
         kJpgNotJpeg,
         {}},
        {"DRI length field 5",
         Insert(base, sof, {0xFF, 0xDD, 0x00, 0x05, 0x00, 0x01, 0x00}),
         0,
         kJpgBadSegmentLength,
         {}},
        {"invalid marker code", Insert(base, dqt, {0xFF, 0x05}), 0, kJpgBadMarker, {}},
        {"scan names no frame component", Patched(base, sos + 5, {9}), 0, kJpgNotJpeg, {}},
        {"scan of one of three components", Patched(base, sos + 4, {1}), 0, kJpgUnsupported, {}},
        {"scan components out of frame order", Patched(base, sos + 7, {3, 0x11, 2}), 0, kJpgUnsupported, {}},
        {"frame with no scan", Patched(base, sos + 1, {0xC1}), 0, kJpgNotJpeg, {}},
        {"DC table never defined", Patched(base, sos + 6, {0x30}), 0, kJpgNotJpeg, {}},
        {"DC table never defined, extended frame", Patched(Patched(base, sos + 6, {0x30}), sof + 1, {0xC1}),
         0, kJpgOk, kJpgBadDcCode},
        {"input ends among the headers", Cut(base, sof), kJpgROpenNoEoiCheck, kJpgEndAtMarker, {}},
        {"bad AC code", HandMade(8, 8, 1, kDc, kAc, {0x3F, 0x00}), 0, kJpgOk, kJpgBadAcCode},
        {"bad AC code at the end of input", HandMade(8, 8, 1, kDc, kAc, {0x2A}, false), kJpgROpenNoEoiCheck,
         kJpgOk, kJpgNoMoreData},
        {"no DC code at the end of input", HandMade(8, 8, 1, kDc, kAc, {}, false), kJpgROpenNoEoiCheck,
         kJpgOk, kJpgBadDcCode},
        {"2 components: opens, not decoded", HandMade(8, 8, 2, kDc, kAc, {0x00}), 0, kJpgOk, kJpgUnsupported},
        {"4 components: opens, not decoded", HandMade(8, 8, 4, kDc, kAc, {0x00}), 0, kJpgOk, kJpgUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.jpeg.empty());
        // Rows without a decode result call the open directly, because DecodeBitmap would go on to
        // allocate a full bitmap, about 192 MiB for the 8192 x 8192 row.
        if (!c.decode) {
            // The handle starts out non-null so that the check below shows a refused open storing
            // null itself.
            jpgRHandle h = reinterpret_cast<jpgRHandle>(1);
            EXPECT_EQ(jpgROpenMemory(c.jpeg.data(), int32_t(c.jpeg.size()), c.flags, &h), c.open);
            EXPECT_EQ(h == nullptr, c.open != kJpgOk);
            if (h) {
                EXPECT_EQ(jpgRClose(h), kJpgOk);
            }
            continue;
        }
        // The default chunk of 0 asks for all lines in one call, so b.status is the result of that
        // call, or of the header query if that already failed.
        const Bitmap b = DecodeBitmap(c.jpeg, 24, c.flags);
        EXPECT_EQ(b.openStatus, c.open) << jpgStatusName(b.openStatus);
        EXPECT_EQ(b.status, *c.decode) << jpgStatusName(b.status);
    }
}

// Arguments the calls refuse, and the header query and decode paths a picture cannot take.
TEST(Status, ArgumentsAndOutputPaths) {
    const Bytes& colour = FixtureNamed("420");
    jpgRHandle h = nullptr;
    // A null data pointer, handle slot or first argument of jpgROpenFile gives kJpgInvalidHandle,
    // while a length of 0 or less gives kJpgInvalidParameter.
    EXPECT_EQ(jpgROpenMemory(nullptr, 10, 0, &h), kJpgInvalidHandle);
    EXPECT_EQ(jpgROpenMemory(colour.data(), int32_t(colour.size()), 0, nullptr), kJpgInvalidHandle);
    EXPECT_EQ(jpgROpenMemory(colour.data(), 0, 0, &h), kJpgInvalidParameter);
    EXPECT_EQ(jpgROpenMemory(colour.data(), -5, 0, &h), kJpgInvalidParameter);
    EXPECT_EQ(jpgROpenFile(nullptr, 0, 0, &h), kJpgInvalidHandle);

    ASSERT_EQ(jpgROpenMemory(colour.data(), int32_t(colour.size()), 0, &h), kJpgOk);
    jpgBitmapInfo info{};
    info.header.bitCount = 24;
    // No lines and no pixel buffer make this a header query; it fills info with the picture's
    // size, which the calls below rely on.
    ASSERT_EQ(jpgRDecode(h, 0, nullptr, &info), kJpgOk);
    // A row is 96 * 3 = 288 bytes, already a multiple of 4, so the buffer needs no row padding.
    Bytes pixels(size_t(96 * 3 * 80));
    EXPECT_EQ(jpgRDecode(h, 80, pixels.data(), nullptr), kJpgInvalidHandle);
    EXPECT_EQ(jpgRDecode(nullptr, 80, pixels.data(), &info), kJpgInvalidHandle);
    // Zero lines are accepted only in the query form above; together with a pixel buffer they are
    // an error.
    EXPECT_EQ(jpgRDecode(h, 0, pixels.data(), &info), kJpgInvalidParameter);
    EXPECT_EQ(jpgRDecode(h, -1, pixels.data(), &info), kJpgInvalidParameter);
    info.header.width = 95;
    EXPECT_EQ(jpgRDecode(h, 80, pixels.data(), &info), kJpgInvalidParameter);
    info.header.width = 96;
    info.header.bitCount = 32;  // decoded, then refused: no converter
    EXPECT_EQ(jpgRDecode(h, 80, pixels.data(), &info), kJpgInvalidParameter);
    info.header.bitCount = 24;
    // The depth is valid again, but the refused 32-bit call had already consumed all 80 lines, so
    // nothing is left to deliver. This check must stay after that call.
    EXPECT_EQ(jpgRDecode(h, 80, pixels.data(), &info), kJpgNoMoreData);
    EXPECT_EQ(jpgRClose(h), kJpgOk);
    EXPECT_EQ(jpgRClose(nullptr), kJpgInvalidHandle);

    EXPECT_EQ(DecodeBitmap(FixtureNamed("grey"), 16).status, kJpgUnsupported);
    EXPECT_EQ(DecodeBitmap(FixtureNamed("grey"), 32).status, kJpgUnsupported);

    EXPECT_STREQ(jpgStatusName(kJpgBadAcCode), "kJpgBadAcCode");
    EXPECT_STREQ(jpgStatusText(0xC0000109u), "not a usable JPEG stream");
}

// A handle whose tag or record size is damaged is refused by every entry point.
TEST(Status, DamagedHandleIsRefusedEverywhere) {
    const Bytes& jpeg = FixtureNamed("444");
    jpgRHandle h = nullptr;
    ASSERT_EQ(jpgROpenMemory(jpeg.data(), int32_t(jpeg.size()), 0, &h), kJpgOk);
    // The test reads the handle as a pointer to the reader's record, with the tag in its first
    // 32-bit word and the record size in the second.
    auto* words = reinterpret_cast<uint32_t*>(h);
    Bytes pixels(size_t(96 * 3 * 64));
    for (int field : {0, 1}) {
        SCOPED_TRACE(field == 0 ? "tag" : "record size");
        const uint32_t kept = words[field];
        // Flipping one bit always yields a different value, whatever the word held.
        words[field] ^= 0x00010000;
        jpgBitmapInfo info{};
        info.header.bitCount = 24;
        EXPECT_EQ(jpgRDecode(h, 0, nullptr, &info), kJpgInvalidHandle);
        // The refused query cannot be counted on to fill in the size, so it is set by hand; the
        // damaged word is then the only reason to refuse the decode.
        info.header.width = 96;
        info.header.height = 64;
        EXPECT_EQ(jpgRDecode(h, 64, pixels.data(), &info), kJpgInvalidHandle);
        EXPECT_EQ(jpgRClose(h), kJpgInvalidHandle);
        // Restored before the next round, so that each round damages a single word.
        words[field] = kept;
    }
    // Closing succeeds only now, which shows that the refused closes did not release the handle.
    EXPECT_EQ(jpgRClose(h), kJpgOk);
}
