// Data-connection packets: sizes, header bytes, and every writer's output as
// the bytes a client reads from the chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "nvr/accessengine/ae_file.h"
#include "nvr/accessengine/ae_packet.h"

namespace {

// Empties the chain segment by segment, copying each one's remaining bytes before popping it.
// Tests therefore compare the joined byte stream, and where one segment ends and the next begins
// does not matter.
std::vector<uint8_t> drain(ByteChain& chain) {
    std::vector<uint8_t> out;
    while (!chain.empty()) {
        const uint8_t* p = chain.first();
        out.insert(out.end(), p, p + chain.first_remaining());
        (void)chain.pop_first();
    }
    return out;
}

// Builds the expected 13-byte header by hand instead of calling ae_packet_header, so a mistake
// there cannot hide in both sides of a comparison. The shifts 24, 16, 8, 0 put the high byte
// first: 1012 becomes 00 00 03 F4.
std::vector<uint8_t> head(uint32_t w0, uint32_t w1, uint32_t len, uint8_t type) {
    std::vector<uint8_t> h;
    for (uint32_t w : {w0, w1, len}) {
        for (int s = 24; s >= 0; s -= 8) h.push_back(uint8_t(w >> s));
    }
    h.push_back(type);
    return h;
}

TEST(Packets, Sizes) {
    // Indexed by packet type. Each nonzero size is the 13-byte header plus the type's fixed
    // fields, such as 13 + 16 = 29 for type 7; types without a size give 0.
    const uint32_t expected[] = {17, 13, 17, 13, 13, 13, 13, 29, 33, 0, 0};
    for (uint8_t t = 0; t < 11; ++t) EXPECT_EQ(ae_packet_size(t), expected[t]) << int(t);
    EXPECT_EQ(ae_packet_size(255), 0u);
}

TEST(Packets, HeaderIsBigEndian) {
    uint8_t h[AE_PACKET_HEADER_SIZE];
    ae_packet_header(h, 0x01020304, 0xa0b0c0d0, 0x11223344, 7);
    const uint8_t want[] = {1, 2, 3, 4, 0xa0, 0xb0, 0xc0, 0xd0, 0x11, 0x22, 0x33, 0x44, 7};
    EXPECT_EQ(std::memcmp(h, want, sizeof want), 0);
}

TEST(Packets, FrameOfThousandBytes) {
    // 12:00:00.000 on day 0 of 2007, zone word 0x384, 1000 bytes of data.
    const std::vector<uint8_t> data(1000, 0x5a);
    AefFramePtr rec = aef_make_frame(NvrTime{43200000, 0, 2007}, 0x384, AEF_KIND_JPEG, data.data(), 1000);
    rec->task_id = 9;
    rec->remaining = 1;
    ByteChain chain;
    // Ownership passes from the AefFramePtr to the payload, whose deleter gives the record back.
    // The 64-bit number does not fit its header word: only the low 32 bits, 3, are sent.
    ASSERT_TRUE(ae_strm_frame(chain, PayloadPtr(rec.release(), ReleaseDeleter{aef_frame_release_payload}),
                              0x700000003LL));
    // The length leaves out the header: 8 bytes of time, 4 of zone and 1000 of data make 1012.
    std::vector<uint8_t> want = head(9, 3, 1012, 1);
    const uint8_t time_and_zone[] = {0x02, 0x93, 0x2E, 0x00, 0x00, 0x00, 0x07, 0xD7, 0, 0, 0x03, 0x84};
    want.insert(want.end(), std::begin(time_and_zone), std::end(time_and_zone));
    want.insert(want.end(), 1000, 0x5a);
    EXPECT_EQ(drain(chain), want);
}

TEST(Packets, StartEventsMarkerAndBarePackets) {
    ByteChain chain;
    ASSERT_TRUE(ae_strm_start(chain, 2));
    // The inner and the final zero both count, so sizeof text is 8 and the event packet's length
    // is 4 + 8 = 12.
    const char text[] = "one\0two";
    auto* ev = static_cast<AeEvents*>(std::malloc(AE_EVENTS_HEAD + sizeof text));
    *ev = AeEvents{5, sizeof text, 2};
    std::memcpy(reinterpret_cast<uint8_t*>(ev) + AE_EVENTS_HEAD, text, sizeof text);
    ASSERT_TRUE(ae_strm_event(chain, PayloadPtr(ev), 6));
    ASSERT_TRUE(ae_strm_no_frame(chain, 5, 6, NvrTime{1, 2, 2008}, NvrTime{}));
    ASSERT_TRUE(ae_strm_keepalive(chain));
    ASSERT_TRUE(ae_strm_end_stream(chain, 5, -1));

    std::vector<uint8_t> want = head(0, 0, 4, 0);
    for (uint8_t b : {0, 0, 0, 2}) want.push_back(b);
    auto events = head(5, 6, 4 + sizeof text, 2);
    want.insert(want.end(), events.begin(), events.end());
    for (uint8_t b : {0, 0, 0, 2}) want.push_back(b);
    want.insert(want.end(), text, text + sizeof text);
    auto marker = head(5, 6, 16, 7);
    want.insert(want.end(), marker.begin(), marker.end());
    // Day and year take two bytes each (2008 is 0x07d8), and the zero time still fills its 8
    // bytes.
    for (uint8_t b : {0, 0, 0, 1, 0, 2, 0x07, 0xd8, 0, 0, 0, 0, 0, 0, 0, 0}) want.push_back(b);
    auto keep = head(0, 0, 0, 4);
    want.insert(want.end(), keep.begin(), keep.end());
    // The -1 passed above goes out as 0xffffffff.
    auto end = head(5, 0xffffffff, 0, 6);
    want.insert(want.end(), end.begin(), end.end());
    EXPECT_EQ(drain(chain), want);

    uint8_t close[AE_PACKET_HEADER_SIZE];
    ae_close_packet(close);
    EXPECT_EQ(std::vector<uint8_t>(close, close + 13), head(0, 0, 0, 5));
}

}  // namespace
