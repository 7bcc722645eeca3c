// Audio stream records: layouts, short records, truncation, codec names.
#include <gtest/gtest.h>

#include <vector>

#include "nvr/soundport/audio/stream_record.h"

namespace soundport {
namespace {

// Checks how one stream record is read from wire bytes and written back, and two helpers for codec
// names and record times. The first byte selects the kind, which decides the fields that follow;
// numbers are big-endian. Input too short for its kind becomes kind 0 with zero fields, while an
// unknown kind keeps its number. A record object can be reused, so several tests feed one object
// repeatedly to show what survives from one call to the next.
TEST(StreamRecord, ParseTable) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t kind;
        void (*check)(const AudioStreamRecord&);
    };
    const Case cases[] = {
        {{0x06, 0x00, 0x00, 0x19, 0x00, 0x0F, 0x42, 0x40},
         6,
         [](const AudioStreamRecord& r) {
             // Bytes 2-3 are 0x0019, which is 25, and bytes 4-7 are 0x000F4240, which is 1000000.
             EXPECT_EQ(r.Hundredths(), 25);
             EXPECT_EQ(r.Seconds(), 1000000u);
         }},
        {{0x0A, 0x00, 0x00, 0x64}, 10, [](const AudioStreamRecord& r) { EXPECT_EQ(r.Param16(), 100); }},
        {{0x0B, 0xC0}, 11, [](const AudioStreamRecord& r) { EXPECT_EQ(r.InfoByte(), 0xC0); }},
        {{0x01, 0x20}, 1, [](const AudioStreamRecord& r) { EXPECT_EQ(r.StatusByte(), kStatusAccepted); }},
        {{0x04, 0x37, 0x00, 0x00, 0x01, 0x00},
         4,
         [](const AudioStreamRecord& r) {
             // The level sits in byte 1 and the counter in bytes 2-5: 0x00000100 is 256.
             EXPECT_EQ(r.LevelByte(), 0x37);
             EXPECT_EQ(r.Counter(), 256u);
         }},
        {{0x07, 0x03}, 7, [](const AudioStreamRecord& r) { EXPECT_EQ(r.Codec(), kCodecALaw); }},
        {{0x09, 0x00, 0xDE, 0xAD, 0xBE, 0xEF},
         9,
         [](const AudioStreamRecord& r) { EXPECT_EQ(r.SenderId(), 0xDEADBEEFu); }},
        {{0x05}, 5, [](const AudioStreamRecord&) {}},
        // A kind beyond the table is its own kind, with no fields of its own.
        {{0x0C, 0x20}, 12, [](const AudioStreamRecord& r) { EXPECT_EQ(r.StatusByte(), 0); }},
        // Shorter than its kind: read as a keep-alive.
        {{0x06, 0x00, 0x00, 0x19}, 0, [](const AudioStreamRecord& r) { EXPECT_EQ(r.Seconds(), 0u); }},
        {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01},
         0,
         [](const AudioStreamRecord& r) { EXPECT_EQ(r.Counter(), 0u); }},
    };
    for (const Case& c : cases) {
        // A fresh record for each row, so no field can pass on a value left by the row before.
        AudioStreamRecord r;
        r.Parse(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(r.Kind(), c.kind) << "first byte " << int(c.bytes[0]) << " length " << c.bytes.size();
        c.check(r);
    }
}

TEST(StreamRecord, AShortRecordKeepsNoFieldsOfThePreviousOne) {
    AudioStreamRecord r;
    const uint8_t time[] = {0x06, 0x00, 0x00, 0x19, 0x00, 0x0F, 0x42, 0x40};
    r.Parse(time, sizeof time);
    // Kind 4 takes six bytes and only two arrive, so even the level byte 0x10, which is present,
    // must not be kept.
    const uint8_t cut[] = {0x04, 0x10};
    r.Parse(cut, sizeof cut);
    EXPECT_EQ(r.Kind(), 0);
    EXPECT_EQ(r.LevelByte(), 0);
    // An unknown kind after an audio record does not read as that audio record again.
    std::vector<uint8_t> audio(86, 0x42);
    audio[0] = 0x02;
    r.Parse(audio.data(), audio.size());
    const uint8_t unknown[] = {0x0D, 0x01, 0x02};
    r.Parse(unknown, sizeof unknown);
    EXPECT_EQ(r.Kind(), 0x0D);
}

TEST(StreamRecord, AudioRoundTripAndTruncation) {
    // Longer than a record may be: 300 bytes go in, the stored length stops at 200, and
    // serializing gives just the 86 bytes of an audio record, a 6-byte header and 80 bytes of
    // sound.
    std::vector<uint8_t> wire(300, 0xAB);
    wire[0] = 0x02;
    wire[1] = 0x00;
    wire[2] = 0x00;
    wire[3] = 0x00;
    wire[4] = 0x01;
    wire[5] = 0x02;
    AudioStreamRecord r;
    r.Parse(wire.data(), wire.size());
    EXPECT_EQ(r.WireLength(), 200);
    EXPECT_EQ(r.Kind(), 2);
    // Bytes 2-5 hold 0x00000102, which is 258.
    EXPECT_EQ(r.Counter(), 258u);
    int len = 0;
    const uint8_t* out = r.Serialize(&len);
    ASSERT_EQ(len, 86);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 86), std::vector<uint8_t>(wire.begin(), wire.begin() + 86));
}

TEST(StreamRecord, SerializeTable) {
    AudioStreamRecord r;
    int len = -1;
    const uint8_t* out = r.Serialize(&len);
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), std::vector<uint8_t>{0x00});

    r.SetKind(6);
    r.SetHundredths(25);
    r.SetSeconds(1000000);
    out = r.Serialize(&len);
    EXPECT_EQ(std::vector<uint8_t>(out, out + len),
              (std::vector<uint8_t>{0x06, 0x00, 0x00, 0x19, 0x00, 0x0F, 0x42, 0x40}));

    r.SetKind(4);
    r.SetLevelByte(9);
    r.SetCounter(3);
    out = r.Serialize(&len);
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), (std::vector<uint8_t>{0x04, 0x09, 0, 0, 0, 3}));

    uint8_t ids[16];
    // Three codec ids, 1 to 3, with the unused places filled with 0xFF; the kind byte and all 16
    // entries make the 17 bytes expected below.
    for (int i = 0; i < 16; ++i) ids[i] = i < 3 ? uint8_t(i + 1) : 0xFF;
    r.SetKind(8);
    r.SetCodecList(ids);
    out = r.Serialize(&len);
    ASSERT_EQ(len, 17);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[16], 0xFF);

    // Kinds above 11 give the previous wire contents.
    r.SetKind(12);
    out = r.Serialize(&len);
    EXPECT_EQ(len, 17);
    EXPECT_EQ(out[0], 8);
}

TEST(StreamRecord, CodecNamesAndTime) {
    struct Case {
        const char* name;
        uint8_t id;
    };
    // Names match by exact case, a digit stands for the id one higher ("0" gives 1), and 0 means
    // no match.
    for (const Case& c :
         {Case{"g711", 1}, Case{"0", 1}, Case{"g711ulaw", 2}, Case{"1", 2}, Case{"g711alaw", 3}, Case{"2", 3},
          Case{"G711ULAW", 0}, Case{"", 0}, Case{"3", 0}}) {
        EXPECT_EQ(CodecIdFromName(c.name), c.id) << c.name;
    }
    // 1000 seconds give 1000000 ms, 25 hundredths give 250, and the last argument counts steps of
    // 10 ms, so 3 adds 30.
    EXPECT_EQ(RecordTimeMs(1000, 25, 3), 1000000 + 250 + 30);
}

}  // namespace
}  // namespace soundport
