/*
 * Checks the byte-order helpers against one fixed byte pattern, then the reader and writer built
 * on them. The reader case runs past its data to show that a failure sticks, so one check after a
 * whole record is enough. The writer case fills in a size after the fields behind it are written.
 */
#include "platform/endian/endian.h"

#include <gtest/gtest.h>

using namespace platform::endian;

TEST(Endian, LoadsAndStoresBothOrders) {
    const uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(load_be16(bytes), 0x0123u);
    EXPECT_EQ(load_le16(bytes), 0x2301u);
    EXPECT_EQ(load_be32(bytes), 0x01234567u);
    EXPECT_EQ(load_le32(bytes), 0x67452301u);
    EXPECT_EQ(load_be64(bytes), 0x0123456789abcdefull);
    EXPECT_EQ(load_le64(bytes), 0xefcdab8967452301ull);

    uint8_t out[8] = {};
    store_be64(out, 0x0123456789abcdefull);
    EXPECT_EQ(0, memcmp(out, bytes, 8));
    store_le64(out, 0xefcdab8967452301ull);
    EXPECT_EQ(0, memcmp(out, bytes, 8));
    store_le32(out, 0x67452301u);
    store_be16(out + 4, 0x89ab);
    EXPECT_EQ(0, memcmp(out, bytes, 6));
}

TEST(Endian, ReaderStopsAtEndAndReportsIt) {
    const uint8_t bytes[5] = {0, 0, 0, 7, 9};
    ByteReader r(bytes);
    EXPECT_EQ(r.be32(), 7u);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.be16(), 0u);  // only one byte left
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0u);  // stays failed
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Endian, WriterPatchesPlaceholders) {
    ByteWriter w;
    size_t at = w.size();
    w.be32(0);
    w.fourcc("moov");
    w.le16(0x1234);
    w.patch_be32(at, uint32_t(w.size()));
    const std::vector<uint8_t> want = {0, 0, 0, 10, 'm', 'o', 'o', 'v', 0x34, 0x12};
    EXPECT_EQ(w.buffer(), want);
    // The buffer holds 4 + 4 + 2 = 10 bytes. A patch at 8 needs byte 11, and that bounds check
    // throws before anything is stored.
    EXPECT_THROW(w.patch_be32(8, 1), std::out_of_range);
}
