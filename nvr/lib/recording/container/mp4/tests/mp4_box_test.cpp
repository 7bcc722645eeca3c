// Box headers, the esds descriptor parser and the error texts of the fragment file module.
#include <gtest/gtest.h>

#include "hnvmp4.h"
#include "hnvmp4_box.h"
#include "mp4_test_util.h"
#include "platform/endian/endian.h"

using mp4test::Bytes;

// Each row is tried as a box at offset 0 of its own buffer. The one accepted row declares size 8,
// exactly its header with no payload; size 9 over the same eight bytes is refused because the box
// would end past the data.
TEST(Mp4Box, HeaderRefusesImpossibleSizes) {
    struct Case {
        const char* name;
        Bytes data;
        bool ok;
    } cases[] = {
        {"plain", {0, 0, 0, 8, 'f', 'r', 'e', 'e'}, true},
        {"size 0 (to end of file)", {0, 0, 0, 0, 'm', 'd', 'a', 't'}, false},
        {"size 1 (64-bit size)", {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 16}, false},
        {"size 7", {0, 0, 0, 7, 'f', 'r', 'e', 'e'}, false},
        {"type 0", {0, 0, 0, 8, 0, 0, 0, 0}, false},
        {"past the data", {0, 0, 0, 9, 'f', 'r', 'e', 'e'}, false},
        {"short header", {0, 0, 0, 8, 'f'}, false},
    };
    for (const auto& c : cases) {
        hnvmp4::BoxHeader h;
        EXPECT_EQ(hnvmp4::parse_box(c.data, 0, &h), c.ok) << c.name;
    }
}

TEST(Mp4Esds, FindsConfigWithShortAndLongLengths) {
    const Bytes config = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 0x89};
    for (bool long_lengths : {false, true}) {
        const Bytes head = mp4test::make_head(1000, config, long_lengths);
        // Find the esds body inside the synthetic head.
        size_t at = 0;
        // The scan keeps the last match, and the box starts four bytes before its type, at the
        // size field. Finding nothing leaves `at` at 0, which the assertion below catches.
        for (size_t i = 0; i + 4 < head.size(); ++i) {
            if (head[i] == 'e' && head[i + 1] == 's' && head[i + 2] == 'd' && head[i + 3] == 's') at = i - 4;
        }
        ASSERT_NE(at, 0u);
        const uint32_t size = platform::endian::load_be32(&head[at]);
        // The box size counts its own 8-byte header, so the body starts at `at + 8` and holds
        // `size - 8` bytes. The parser's offset is relative to this body, not to the head.
        const std::span<const uint8_t> body(&head[at + 8], size - 8);
        const auto r = hnvmp4::esds_decoder_config(body);
        ASSERT_TRUE(r) << long_lengths;
        EXPECT_EQ(Bytes(body.begin() + long(r->offset), body.begin() + long(r->offset + r->length)), config);
    }
}

// In the row where the config overruns its parent, the 0x04 descriptor declares 15 bytes: 13 of
// fields, then the tag 0x05 and its length. Nothing is left for the 9 bytes that length claims.
TEST(Mp4Esds, RefusesMalformedDescriptors) {
    struct Case {
        const char* name;
        Bytes body;
    } cases[] = {
        {"empty", {}},
        {"not an ES descriptor", {0, 0, 0, 0, 0x04, 0x00}},
        {"length past the box", {0, 0, 0, 0, 0x03, 0x40, 0, 1, 0}},
        {"five length bytes", {0, 0, 0, 0, 0x03, 0x80, 0x80, 0x80, 0x80, 0x01, 0}},
        {"config length past its parent",
         {0, 0, 0, 0, 0x03, 20, 0, 1, 0, 0x04, 15, 0x20, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 9, 1}},
        {"no decoder config", {0, 0, 0, 0, 0x03, 6, 0, 1, 0, 0x06, 1, 2}},
    };
    for (const auto& c : cases) EXPECT_FALSE(hnvmp4::esds_decoder_config(c.body)) << c.name;
}

TEST(Mp4Error, Texts) {
    EXPECT_STREQ(hnvmp4_strerror(0x40000001), "Attempt to write invalid MPEG-4 data.");
    EXPECT_STREQ(hnvmp4_strerror(0x40000002), "Attempt to add sample before last sample in track");
    EXPECT_STREQ(hnvmp4_strerror(0x40000004), "Attempt to write data to \"zero flagment data do not file\".");
    EXPECT_STREQ(hnvmp4_strerror(0x40000010), "Unknown error: 0x40000010");
    EXPECT_STREQ(hnvmp4_strerror(2), "No such file or directory");
    // Linux errno 14 reads "Bad address", so this code needs a text of its own; just one word of
    // it is pinned.
    EXPECT_NE(std::string(hnvmp4_strerror(14)).find("memory"), std::string::npos);
}
