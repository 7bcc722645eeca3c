// The data connection's packet reader of the end-to-end tests: a body read as
// it grows, cut anywhere, gives what one read of the whole body gives, each
// packet once; a malformed packet stops the reading for good.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "platform/testing/temp_dir.h"

namespace {

using nvr::e2e::read_stream;
using nvr::e2e::StreamContents;
using nvr::e2e::StreamReader;
using platform::testing::TempDirTest;

std::string be32_bytes(uint32_t v) {
    // Most significant byte first, each cast keeping the low eight bits: 1000 (0x3E8) becomes 00
    // 00 03 E8.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A packet: its first word, a word the reader skips, the body's length, the type, the body.
std::string packet(uint32_t word0, int type, const std::string& body) {
    // The header takes 4 + 4 + 4 + 1 = 13 bytes, and the length field counts the body alone.
    // Offsets expected by the tests rest on this.
    return be32_bytes(word0) + be32_bytes(0) + be32_bytes(uint32_t(body.size())) + char(type) + body;
}

// A frame packet of task `task`: 1000 ms into day 0 of 1970, then the picture.
std::string frame_packet(uint32_t task, const std::string& picture) {
    // Three four-byte fields, 12 bytes in all, stand before the picture, so a frame body shorter
    // than that cannot be valid.
    return packet(task, 1, be32_bytes(1000) + std::string(4, '\0') + std::string(4, '\0') + picture);
}

void write(const std::filesystem::path& p, const std::string& bytes, std::ios::openmode mode) {
    // The stream is flushed and closed on return, so a reader called next sees all the bytes. The
    // mode decides whether they replace the file (trunc) or extend it (app).
    std::ofstream f(p, std::ios::binary | mode);
    f << bytes;
}

void expect_same(const StreamContents& a, const StreamContents& b) {
    EXPECT_EQ(a.started, b.started);
    // A failed ASSERT leaves only this helper, which keeps the loop from indexing past the shorter
    // list; the calling test runs on.
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (size_t i = 0; i < a.frames.size(); ++i) {
        EXPECT_EQ(a.frames[i].task, b.frames[i].task) << i;
        EXPECT_EQ(a.frames[i].time_ms, b.frames[i].time_ms) << i;
        EXPECT_EQ(a.frames[i].data, b.frames[i].data) << i;
    }
    EXPECT_EQ(a.ended, b.ended);
    EXPECT_EQ(a.markers, b.markers);
    EXPECT_EQ(a.events, b.events);
    EXPECT_EQ(a.event_tasks, b.event_tasks);
    EXPECT_EQ(a.largest_event_body, b.largest_event_body);
    EXPECT_EQ(a.closed, b.closed);
    EXPECT_EQ(a.error, b.error);
}

class StreamReaderTest : public TempDirTest {
  protected:
    std::filesystem::path body() const { return tmp_.path() / "body.bin"; }
};

TEST_F(StreamReaderTest, ABodyReadAsItGrowsGivesEachPacketOnce) {
    // Strings holding zero bytes are built with an explicit length, since construction from a
    // plain literal would stop at the first zero.
    const std::string whole = packet(0, 0, std::string("\0\0\0\1", 4)) + frame_packet(7, "first") + packet(7, 7, "") +
                              frame_packet(7, "second") +
                              packet(8, 2, be32_bytes(2) + std::string("one\0two\0", 8)) + packet(7, 6, "") +
                              packet(0, 5, "");
    write(body(), whole, std::ios::trunc);
    const StreamContents once = read_stream(body());
    ASSERT_EQ(once.error, "");
    ASSERT_TRUE(once.started);
    ASSERT_EQ(once.frames.size(), 2u);
    EXPECT_EQ(once.frames[0].data, "first");
    EXPECT_EQ(once.frames[1].data, "second");
    EXPECT_EQ(once.frames[0].time_ms, 1000);
    // The marker packet of task 7 lies between the two frames, hence the 1: one frame came ahead
    // of it.
    EXPECT_EQ(once.markers, (std::vector<std::pair<uint32_t, size_t>>{{7u, 1u}}));
    EXPECT_EQ(once.events, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(once.ended, std::vector<uint32_t>{7});
    EXPECT_TRUE(once.closed);

    // Cut at every byte: what was read before the cut is kept, the rest follows.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        write(body(), whole.substr(0, cut), std::ios::trunc);
        StreamReader reader(body());
        const StreamContents before = reader.read();
        EXPECT_LE(before.frames.size(), 2u);
        // The opening packet is 13 header bytes plus a 4-byte body, so it is complete from byte 17
        // on.
        EXPECT_EQ(before.started, cut >= 17);
        write(body(), whole.substr(cut), std::ios::app);
        expect_same(reader.read(), once);
        // Nothing was appended since the last read, so a reader that took a packet twice would
        // differ here.
        expect_same(reader.read(), once);
    }
}

TEST_F(StreamReaderTest, AMalformedPacketEndsTheReading) {
    const std::string good = packet(0, 0, std::string("\0\0\0\1", 4)) + frame_packet(3, "kept");
    struct Case {
        const char* what;
        std::string bad;
        const char* error;
    };
    // "short" has 5 bytes where a frame needs 12, and "open" is announced as one line but lacks
    // its ending zero byte.
    const Case cases[] = {
        {"unknown type", packet(3, 9, ""), "unknown packet type 9 at "},
        {"short frame", packet(3, 1, "short"), "short frame packet at "},
        {"event without its lines", packet(3, 2, be32_bytes(1) + "open"), "event packet without its lines at "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        write(body(), good, std::ios::trunc);
        StreamReader reader(body());
        EXPECT_EQ(reader.read().frames.size(), 1u);
        write(body(), k.bad + frame_packet(3, "after"), std::ios::app);
        const StreamContents c = reader.read();
        // The offset is where the bad packet begins: 17 bytes of opening packet plus a 29-byte
        // frame packet (13 + 12 + 4) give 46.
        EXPECT_EQ(c.error, k.error + std::to_string(good.size()));
        write(body(), frame_packet(3, "later"), std::ios::app);
        EXPECT_EQ(reader.read().frames.size(), 1u) << "read on after a malformed packet";
        // A fresh reader over the whole file must stop at the same packet with the same error,
        // although valid frames follow it.
        expect_same(reader.read(), read_stream(body()));
    }
}

}  // namespace
