// Tests of index files, tracks, samples and data files written and read back
// through the library itself: layouts, edge cases and the mended faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>

#include "hnv_container.h"
#include "hnv_io.h"
#include "platform/endian/endian.h"
#include "short_writes.h"
#include "test_media.h"
#include "test_util.h"

using platform::endian::load_be16;
using platform::endian::load_be32;
using platform::endian::load_le32;
using platform::endian::store_le32;

namespace {

using hnvtest::Recording;
using hnvtest::ShortWrites;
using hnvtest::stored_jpeg;
using hnvtest::TempDir;

// Offsets count from the end of the atom's eight-byte header, so in 'stts' 4 is the entry count
// and 8 the first entry. A failed read marks the test as failed but does not stop it: v stays 0
// and the caller goes on with that.
uint32_t field32(hnv_atom* a, uint32_t off) {
    uint32_t v = 0;
    EXPECT_TRUE(hnv_atom_get32(a, HNV_FROM_START, off, &v));
    return v;
}

hnvsample* add_jpeg(Recording& r, uint64_t t, const std::vector<uint8_t>& j, uint32_t* err) {
    return hnv_add_sample_jpeg(r.idx, r.video, t, j.data(), uint32_t(j.size()), err);
}

// The length passed leaves out the string's terminating zero, so the caption is given as exactly
// s.size() bytes.
hnvsample* add_text(Recording& r, uint64_t t, const std::string& s, uint32_t* err) {
    return hnv_add_sample_text(r.idx, r.text, t, s.data(), uint32_t(s.size()), err);
}

// A picture with its caption, in one call.
hnv_jpeg_text_call pair_call(Recording& r, uint64_t t, const std::vector<uint8_t>& j, const std::string& s,
                             uint32_t* err) {
    // The struct keeps bare pointers into j, s and err, so the caller must keep all three alive
    // until the call is made. caption and caption_err are not set here; the tests read them
    // afterwards for the outcome of the caption.
    hnv_jpeg_text_call c;
    c.index = r.idx, c.video = r.video, c.text = r.text, c.time_ms = t;
    c.jpeg = j.data(), c.jpeg_length = uint32_t(j.size());
    c.caption_text = s.data(), c.caption_length = uint32_t(s.size());
    c.err = err;
    return c;
}

TEST(HnvIndex, NewTrackReservesItsTablesAndAviHeaderIs2048Bytes) {
    TempDir dir;
    Recording r;
    ASSERT_TRUE(r.create(dir, "layout", 1000));
    auto& st = r.video->table;
    // The sizes are the atom's fixed part plus a place for each of the 1000 samples: 16 + 1000 * 8
    // for 'stts', 20 + 1000 * 4 for 'stsz' with its extra default-size field, and 16 + 1000 * 4
    // for 'stco'.
    EXPECT_EQ(st.stts->size, 8016u);
    EXPECT_EQ(st.stsz->size, 4020u);
    EXPECT_EQ(st.stco->size, 4016u);
    EXPECT_EQ(r.video->rate_num, 30u);
    ASSERT_EQ(r.avi->streams.size(), 2u);
    EXPECT_EQ(r.avi->streams[0]->chunk_id, hnv_fourcc("00dc"));
    EXPECT_EQ(r.avi->streams[1]->chunk_id, hnv_fourcc("01db"));
    const auto avi = hnvtest::read_file(r.avi_path);
    ASSERT_EQ(avi.size(), 2048u);
    // 'LIST' at 2036, its size at 2040 and 'movi' at 2044 fill the header up to byte 2048, where
    // the first sample's chunks begin. The other tests count their offsets from there.
    EXPECT_EQ(std::memcmp(&avi[2036], "LIST", 4), 0);
    EXPECT_EQ(std::memcmp(&avi[2044], "movi", 4), 0);
    // 24 bytes pass the RIFF header and the 'hdrl' list header, 8 the 'avih' chunk header, and the
    // stream count lies 24 bytes into that chunk's body.
    EXPECT_EQ(load_le32(&avi[24 + 8 + 24]), 2u);  // the real stream count
    // The index file holds 'moov' only, with its track IDs 1 and 2.
    const auto mov = hnvtest::read_file(r.index_path);
    // The length of 'moov' equals the length of the file, so nothing comes before or after it.
    EXPECT_EQ(load_be32(&mov[0]), mov.size());
    EXPECT_EQ(std::memcmp(&mov[4], "moov", 4), 0);
    EXPECT_EQ(r.video->track_id, 1u);
    EXPECT_EQ(r.text->track_id, 2u);
}

TEST(HnvIndex, RateZeroBecomes25AndChunkIdsCountPastNine) {
    TempDir dir;
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_create(dir.file("r.mov").c_str(), 0, &err));
    hnvdat* avi = hnvdat_create(HNVDAT_AVI, dir.file("r.avi").c_str(), 0, &err);
    ASSERT_TRUE(idx && avi);
    // The rate is given as 0 over 7. With a zero numerator the denominator is dropped too, so the
    // track gets 25 over 1 and not 25 over 7.
    hnvtrack* t = hnvtrack_create(idx.get(), HNV_VIDE, avi, 10, 0, 7, nullptr, &err);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rate_num, 25u);
    EXPECT_EQ(t->rate_den, 1u);
    // Ten more tracks on the same AVI bring it to eleven streams. The last is number 10, whose
    // chunk ID needs two real decimal digits; adding 10 to the character '0' would give ':'
    // instead.
    for (int i = 1; i < 11; ++i)
        ASSERT_TRUE(hnvtrack_create(idx.get(), HNV_TEXT, avi, 10, 25, 1, nullptr, &err)) << i;
    EXPECT_EQ(avi->streams[10]->chunk_id, hnv_fourcc("10db"));
}

TEST(HnvIndex, RecordingRoundTripThroughReopen) {
    TempDir dir;
    const auto js = hnvtest::frames();
    uint32_t err = 0;
    {
        // The recording lives in its own block so that it is closed and destroyed before the index
        // is opened again below. What is checked after that comes from the files and not from
        // memory.
        Recording r;
        ASSERT_TRUE(r.create(dir, "NVR_INDEX_000000000a000001_20261213_100000", 100));
        // The offset is in minutes and negative to the east, so -540 is nine hours ahead of UTC.
        hnv_add_timezone(r.idx, 0, 0, -540, &err);
        for (int i = 0; i < 9; ++i) {
            ASSERT_TRUE(add_jpeg(r, uint64_t(i) * 100, js[i % 3], &err)) << err;
            ASSERT_TRUE(add_text(r, uint64_t(i) * 100, hnvtest::stamp(i), &err)) << err;
        }
        // The last sample starts at 800 ms, so closing at 900 gives it the same 100 ms as the
        // others. Its length is known only at the close, which is why it has an 'stts' entry of
        // its own.
        ASSERT_EQ(r.close(900, &err), 0) << err;
    }
    hnvidx_ptr idx(hnvidx_open(dir.file("NVR_INDEX_000000000a000001_20261213_100000.mov").c_str(), 1, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    ASSERT_EQ(idx->track_count, 2u);
    hnvtrack* v = idx->first;
    hnvtrack* t = v->next;
    EXPECT_EQ(v->media_type, HNV_VIDE);
    EXPECT_EQ(t->media_type, HNV_TEXT);
    EXPECT_EQ(v->table.sample_count, 9u);
    ASSERT_EQ(v->table.descriptions.size(), 1u);
    EXPECT_EQ(v->table.descriptions[0].codec, hnv_fourcc("jpeg"));
    EXPECT_EQ(v->table.descriptions[0].value2, 64u);
    EXPECT_EQ(v->table.descriptions[0].value3, 48u);
    EXPECT_EQ(idx->tzoffset, -540);
    // Start time from the first text sample: 2026-12-13 10:00:00.000 UTC.
    EXPECT_EQ(idx->start_time, 1797156000);
    // Equal spacing: one run {8, 600} and the finished last sample.
    hnv_atom* stts = v->table.stts;
    EXPECT_EQ(field32(stts, 4), 2u);
    EXPECT_EQ(field32(stts, 8), 8u);
    // Media time runs at 6 units a millisecond, so the 100 ms between samples are 600 units.
    EXPECT_EQ(field32(stts, 12), 600u);
    EXPECT_EQ(field32(stts, 16), 1u);
    // Every sample's bytes are where 'stco' says, as stored.
    for (uint32_t i = 0; i < 9; ++i) {
        hnvsample s;
        s.track = v;
        // 'stco' has its offsets after 8 bytes of version and count, while 'stsz' has a default
        // size as well and starts at 12. Both are indexed by the same i because each sample is a
        // chunk of its own.
        s.data_offset = field32(v->table.stco, 8 + 4 * i);
        s.size = field32(v->table.stsz, 12 + 4 * i);
        ASSERT_EQ(hnv_sample_load(&s, &err), 0);
        // The loaded buffer is one byte longer than the sample, so the last byte is left out of
        // the comparison.
        EXPECT_EQ(std::vector<uint8_t>(s.data.begin(), s.data.end() - 1), stored_jpeg(js[i % 3])) << i;
    }
}

// A sample read straight into the caller's buffer: its stored bytes, or
// "not found" for any part outside the data file (offsets and sizes come from
// files), never bytes from past its end.
TEST(HnvIndex, SampleReadTakesOnlyBytesInsideTheDataFile) {
    TempDir dir;
    const auto js = hnvtest::frames();
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "read", 10));
    hnvsample* added = add_jpeg(r, 0, js[0], &err);
    ASSERT_TRUE(added) << err;
    ASSERT_EQ(hnv_index_flush(r.idx, 0, &err), 0);
    const uint64_t offset = added->data_offset;
    const uint32_t size = added->size;
    const uint64_t file = hnvtest::read_file(r.avi_path).size();
    ASSERT_LE(offset + size, file);
    struct Case {
        const char* what;
        uint64_t offset;
        uint32_t size;
        bool found;
    };
    // The cases step over the boundary one byte at a time. With a file of 10000 bytes and a sample
    // of 1024, offset 8976 is the last that fits and 8977 is refused. In the last case offset plus
    // size wraps past zero: UINT64_MAX - 8 + 1024 comes to 1015, which a plain sum would take for
    // a place inside the file.
    const Case cases[] = {
        {"as stored", offset, size, true},
        {"ending at the file's end", file - size, size, true},
        {"one byte past the end", file - size + 1, size, false},
        {"starting at the end", file, size, false},
        {"far past the end", uint64_t(1) << 40, size, false},
        {"an offset no file reaches", UINT64_MAX - 8, size, false},
    };
    for (const Case& c : cases) {
        hnvsample s;
        s.track = r.video;
        s.data_offset = c.offset;
        s.size = c.size;
        std::vector<uint8_t> out(c.size);
        // err is cleared for each case, so a code left by an earlier one can't pass for this
        // one's.
        err = 0;
        EXPECT_EQ(hnv_sample_read(&s, out.data(), &err), c.found ? 0 : -1) << c.what;
        if (!c.found) {
            EXPECT_EQ(err, uint32_t(HNV_E_SAMPLE_NOT_FOUND)) << c.what;
        }
        // The expected bytes are known at the sample's own offset, so the contents are compared
        // there; elsewhere the return value and the error are enough.
        if (c.offset == offset) {
            EXPECT_EQ(out, stored_jpeg(js[0]));
        }
    }
}

TEST(HnvIndex, SampleOrderCapacityAndFinalDuration) {
    TempDir dir;
    const auto js = hnvtest::frames();
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "cap", 10));
    ASSERT_TRUE(add_jpeg(r, 1000, js[0], &err));
    ASSERT_TRUE(add_jpeg(r, 1000, js[1], &err)) << "equal times are accepted";
    // A time before the newest sample's is refused with the order error and takes no place in the
    // table: the two samples above and the eight below still fill all ten.
    EXPECT_FALSE(add_jpeg(r, 999, js[1], &err));
    EXPECT_EQ(err, HNV_E_TRACK_ORDER);
    for (int i = 2; i < 10; ++i) ASSERT_TRUE(add_jpeg(r, 1000 + uint64_t(i), js[2], &err));
    // The time 2000 is in order, so the eleventh sample can fail on nothing but the capacity of
    // 10.
    EXPECT_FALSE(add_jpeg(r, 2000, js[2], &err));
    EXPECT_EQ(err, HNV_E_TRACK_CAPACITY);
    // The first sample came at 1000 ms: an empty edit of 6000 units leads in.
    EXPECT_EQ(field32(r.video->elst, 4), 2u);
    // 1000 ms at 6 units a millisecond make the 6000 units. It is the first of two edits; the
    // second plays the media itself.
    EXPECT_EQ(field32(r.video->elst, 8), 6000u);
    // Finishing a track whose last sample would be shorter gives it 200 units.
    ASSERT_EQ(hnvtrack_finish(r.idx, r.video, 1009, &err), 0);
    // The last sample starts at 1009 ms and the track is finished at 1009 ms, which would leave it
    // no length at all. The 200 units it gets instead are a thirtieth of a second.
    EXPECT_EQ(r.video->table.newest->duration, 200u);
    // Offset 20 in 'tkhd' is the track's duration, which must follow the last sample's adjusted
    // length and not the time given to the finish call.
    EXPECT_EQ(field32(r.video->tkhd, 20), r.video->table.newest->media_start + 200);
}

TEST(HnvIndex, JpegSamplesAreStoredFromTheMarkerWithPrefixAndPadding) {
    TempDir dir;
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "jpeg", 10));
    auto j = hnvtest::jpeg_fixture("frame1.jpg");
    j.resize(1000);  // the frame header lies well inside the first 1000 bytes
    hnvsample* s = add_jpeg(r, 0, j, &err);
    ASSERT_TRUE(s) << err;
    // The 998 bytes are the 1000 of the picture without its two-byte start marker, which the
    // 20-byte prefix replaces. 20 + 998 is 1018, and six bytes of padding bring it to 1024.
    EXPECT_EQ(s->size, 1024u);  // 20 + 998 + 6 bytes of 0xFF
    // Bytes ahead of the start marker are skipped, so 1003 bytes of input are stored in the same
    // 1024 as the picture alone.
    std::vector<uint8_t> junk = {0x00, 0x11, 0x22};
    junk.insert(junk.end(), j.begin(), j.end());
    hnvsample* s2 = add_jpeg(r, 40, junk, &err);
    ASSERT_TRUE(s2);
    EXPECT_EQ(s2->size, 1024u);
    // A hundred bytes of 0x42 hold no start marker, so there is no place to begin the sample and
    // it is refused.
    std::vector<uint8_t> no_soi(100, 0x42);
    EXPECT_FALSE(add_jpeg(r, 80, no_soi, &err));
    EXPECT_EQ(err, HNV_E_SAMPLE_FORMAT);
    // A size change adds a description and a sample-to-chunk entry.
    ASSERT_TRUE(add_jpeg(r, 120, hnvtest::jpeg_fixture("big.jpg"), &err));
    EXPECT_EQ(r.video->table.descriptions.size(), 2u);
    EXPECT_EQ(field32(r.video->table.stsc, 4), 2u);
    // The earlier pictures are 64 wide. The track keeps the greatest width seen, here that of the
    // 96-wide picture.
    EXPECT_EQ(r.video->max_width, 96u);
}

TEST(HnvIndex, TextCharacterSetSwitchesDescriptionsAndReusesThem) {
    TempDir dir;
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "text", 10));
    ASSERT_TRUE(add_text(r, 0, "plain", &err));
    // The last three bytes are one character in UTF-8. Bytes above 0x7F are what move the track
    // from its plain description to the 'tx3g' one.
    ASSERT_TRUE(add_text(r, 10, "kanji \xE3\x81\x82", &err));
    ASSERT_TRUE(add_text(r, 20, "plain again", &err));
    auto& st = r.text->table;
    ASSERT_EQ(st.descriptions.size(), 2u);
    EXPECT_EQ(st.descriptions[1].codec, hnv_fourcc("tx3g"));
    // Descriptions are numbered from 1 here, so after the third text the track is back on the
    // first one and has not made a third.
    EXPECT_EQ(st.current, 1u);
    EXPECT_EQ(field32(st.stsd, 4), 2u);
    // The tx3g entry (71 bytes) names its font.
    uint32_t first = field32(st.stsd, 8);
    EXPECT_EQ(first, 59u);
    // The entries lie one after another: the second starts as many bytes after offset 8 as the
    // first one's own size field says.
    EXPECT_EQ(field32(st.stsd, 8 + 59), 71u);
    // The descriptions are used in the order 1, 2, 1. Each switch starts a new 'stsc' entry, so
    // there are three entries for two descriptions.
    EXPECT_EQ(field32(st.stsc, 4), 3u);
}

TEST(HnvIndex, OtherTextCodecIsReadBackWhereItIsWritten) {
    TempDir dir;
    uint32_t err = 0;
    {
        Recording r;
        ASSERT_TRUE(r.create(dir, "evnt", 10));
        // The codec is changed before a sample has been added. The single description found after
        // reopening shows that the new one took the place of the default and was not added beside
        // it.
        ASSERT_GE(hnvtrack_config(r.text, hnv_fourcc("evnt"), 0, -1, -1, &err), 1);
        ASSERT_EQ(r.close(0, &err), 0);
    }
    hnvidx_ptr idx(hnvidx_open(dir.file("evnt.mov").c_str(), 1, &err));
    ASSERT_TRUE(idx);
    ASSERT_EQ(idx->last->table.descriptions.size(), 1u);
    EXPECT_EQ(idx->last->table.descriptions[0].codec, hnv_fourcc("evnt"));
}

TEST(HnvIndex, TimeZoneEntries) {
    TempDir dir;
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_create(dir.file("tz.mov").c_str(), 0, &err));
    ASSERT_TRUE(idx);
    // With no entries the offset reads as 0.
    EXPECT_EQ(hnv_get_timezone(idx.get(), 5, false), 0);
    for (uint32_t i = 0; i < 255; ++i) hnv_add_timezone(idx.get(), 100 + i, 0, int32_t(i), &err);
    // Each entry takes 16 bytes, so the full table of 255 holds 4080. The length must stay there
    // after the next call, which finds no room.
    EXPECT_EQ(field32(idx->nvrd, 4), 255u * 16);
    hnv_add_timezone(idx.get(), 1000, 0, 999, &err);  // no room for a 256th
    EXPECT_EQ(field32(idx->nvrd, 4), 255u * 16);
    // The index's current offset still takes the new value when the table can't, so it can differ
    // from the last stored entry, which is 254.
    EXPECT_EQ(idx->tzoffset, 999);
    // The entries start at time 100. A time before that has no entry to go by and gives 0, while
    // time 110 falls on the eleventh entry, whose offset is 10.
    EXPECT_EQ(hnv_get_timezone(idx.get(), 50, false), 0);
    EXPECT_EQ(hnv_get_timezone(idx.get(), 110, false), 10);
    // With the last argument true the time is ignored and the newest stored entry is returned,
    // even for time 0.
    EXPECT_EQ(hnv_get_timezone(idx.get(), 0, true), 254);
}

TEST(HnvIndex, StartTimeFormulaMatchesTimegm) {
    // The dates lie on either side of the calendar's exceptions. 2000 is a leap year although it
    // divides by 100, 2100 is not, so its 1 March follows 28 February. The 2038 time is 2^31
    // seconds, the first that a signed 32-bit number can't hold.
    const int cases[][6] = {{1970, 1, 1, 0, 0, 0},  {2008, 12, 31, 23, 59, 59}, {2000, 2, 29, 12, 0, 0},
                            {2000, 3, 1, 0, 0, 0},  {2100, 3, 1, 0, 0, 0},      {2024, 2, 29, 1, 2, 3},
                            {2038, 1, 19, 3, 14, 8}};
    for (const auto& c : cases) {
        std::tm tm{};
        // std::tm counts years from 1900 and months from 0, while the function under test takes
        // both as they are written.
        tm.tm_year = c[0] - 1900;
        tm.tm_mon = c[1] - 1;
        tm.tm_mday = c[2];
        tm.tm_hour = c[3];
        tm.tm_min = c[4];
        tm.tm_sec = c[5];
        EXPECT_EQ(hnv_make_time(c[0], c[1], c[2], c[3], c[4], c[5]), int64_t(timegm(&tm)))
            << c[0] << "-" << c[1];
    }
    // Dates before 1970 give -1 as a refusal. The true count for this one would be -86400.
    EXPECT_EQ(hnv_make_time(1969, 12, 31, 0, 0, 0), -1);
}

TEST(HnvIndex, StartTimeFromFileNameOrTextWithDoubleColon) {
    TempDir dir;
    uint32_t err = 0;
    // In the first case the text holds no time, so the start must come from the stamp at the end
    // of the file name. In the second the name holds none, and the parser has to get past the
    // double colon after "ID" to reach the date and its milliseconds.
    struct Case {
        const char* stem;
        const char* text;
        int64_t start;
        uint32_t ms;
    } cases[] = {
        {"NVR_INDEX_000000000a000001_20081231_235959", "no colon here", 1230767999, 0},
        {"plain", "ID::7 CAM: Wed Dec 31 2008 23:59:58.250", 1230767998, 250},
    };
    for (const auto& c : cases) {
        {
            Recording r;
            ASSERT_TRUE(r.create(dir, c.stem, 10));
            ASSERT_TRUE(add_text(r, 0, c.text, &err));
            ASSERT_EQ(r.close(0, &err), 0);
        }
        hnvidx_ptr idx(hnvidx_open(dir.file(std::string(c.stem) + ".mov").c_str(), 1, &err));
        ASSERT_TRUE(idx) << c.stem;
        EXPECT_EQ(idx->start_time, c.start) << c.stem;
        EXPECT_EQ(idx->start_ms, c.ms) << c.stem;
    }
}

TEST(HnvIndex, AliasEntryIsSizedFromThePath) {
    TempDir dir;
    uint32_t err = 0;
    // A directory path far beyond what a 512-byte entry could hold.
    std::string deep = dir.path();
    // mkdir makes one level at a time, so each step adds one directory of 37 characters with its
    // slash and creates it before going deeper.
    while (deep.size() < 700) {
        deep += "/abcdefghijklmnopqrstuvwxyz0123456789";
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    }
    const std::string avi_path = deep + "/NVR_MEDIA_x.avi";
    {
        hnvidx_ptr idx(hnvidx_create(dir.file("deep.mov").c_str(), 0, &err));
        hnvdat* avi = hnvdat_create(HNVDAT_AVI, avi_path.c_str(), 0, &err);
        ASSERT_TRUE(idx && avi);
        hnvtrack* t = hnvtrack_create(idx.get(), HNV_VIDE, avi, 10, 25, 1, nullptr, &err);
        ASSERT_TRUE(t) << err;
        // The path counts with its length rounded up to an even number. A path of 717 bytes counts
        // as 718, and the entry's size is then 242 + 718 - 15 = 945.
        EXPECT_EQ(field32(t->dref, 8), 242 + (avi_path.size() + (avi_path.size() & 1)) - 15);
        ASSERT_EQ(hnvidx_close(idx.release(), 0, &err), 0);
    }
    // Found again through the tag-2 path (the name alone is not beside it).
    hnvidx_ptr idx(hnvidx_open(dir.file("deep.mov").c_str(), 1, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    EXPECT_EQ(idx->datafiles.size(), 1u);
    // A file name of 64 characters is refused.
    hnvidx_ptr idx2(hnvidx_create(dir.file("long.mov").c_str(), 0, &err));
    // No track takes this data file, since the one meant for it is refused, so the test has to
    // close it itself further down.
    hnvdat* avi = hnvdat_create(HNVDAT_AVI, dir.file(std::string(64, 'n')).c_str(), 0, &err);
    ASSERT_TRUE(avi);
    // A text track without a data file comes first. The index then holds one good track when the
    // next is refused, and the count of 1 after reopening shows that the refused one left nothing
    // behind.
    ASSERT_TRUE(hnvtrack_create(idx2.get(), HNV_TEXT, nullptr, 10, 25, 1, nullptr, &err));
    EXPECT_FALSE(hnvtrack_create(idx2.get(), HNV_VIDE, avi, 10, 25, 1, nullptr, &err));
    EXPECT_EQ(err, HNV_E_DAT_PATH);
    (void)hnvdat_close(avi, 0);
    // The failed track leaves a readable index with the track before it.
    ASSERT_EQ(hnvidx_close(idx2.release(), 0, &err), 0);
    hnvidx_ptr again(hnvidx_open(dir.file("long.mov").c_str(), 1, &err));
    ASSERT_TRUE(again) << hnv_strerror_utf8(err);
    EXPECT_EQ(again->track_count, 1u);
}

TEST(HnvIndex, TextTrackIsABandBelowTheVideo) {
    TempDir dir;
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "geometry", 10));
    ASSERT_TRUE(add_jpeg(r, 0, hnvtest::frames()[0], &err));
    ASSERT_TRUE(add_text(r, 0, "stamp", &err));
    uint16_t v = 0;
    // These 'tkhd' fields are 16.16 fixed-point numbers, and their first two bytes are the whole
    // part. Offsets 64 and 68 are the x and y of the matrix, 76 and 80 the width and height.
    auto half = [&](hnv_atom* tkhd, uint32_t off) {
        EXPECT_TRUE(hnv_atom_get16(tkhd, HNV_FROM_START, off, &v));
        return v;
    };
    EXPECT_EQ(half(r.video->tkhd, 64), 0);
    EXPECT_EQ(half(r.video->tkhd, 68), 0);
    EXPECT_EQ(half(r.video->tkhd, 76), 64);
    EXPECT_EQ(half(r.video->tkhd, 80), 48);
    EXPECT_EQ(half(r.text->tkhd, 64), 0);
    // The text starts at y = 48, exactly the picture's height, so it lies below the picture and
    // covers none of it.
    EXPECT_EQ(half(r.text->tkhd, 68), 48);
    EXPECT_EQ(half(r.text->tkhd, 76), 64);
    EXPECT_EQ(half(r.text->tkhd, 80), 64);
    // The AVI stream headers carry the same rectangles.
    const auto avi = hnvtest::read_file(r.avi_path);
    // The stream header's rectangle lies 48 bytes into the 'strh' body, after its 8-byte chunk
    // header: left, top, right and bottom, of two bytes each.
    const uint64_t rect = r.avi->streams[1]->strh_pos + 8 + 48;
    // The field is little-endian but is read here as big-endian, so the bytes 30 00 come out as
    // 0x3000, which is 48 << 8.
    EXPECT_EQ(load_be16(&avi[rect + 2]), 48u << 8);  // little-endian 48
    EXPECT_EQ(avi[rect + 6], 112);                   // bottom 48 + 64
}

TEST(HnvIndex, SampleByReferenceAndRawDataFile) {
    TempDir dir;
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_create(dir.file("raw.mov").c_str(), 0, &err));
    hnvdat* raw = hnvdat_create(HNVDAT_MDAT, dir.file("raw.dat").c_str(), 0, &err);
    ASSERT_TRUE(idx && raw);
    hnvtrack* t = hnvtrack_create(idx.get(), HNV_TEXT, raw, 10, 25, 1, u"cam", &err);
    ASSERT_TRUE(t);
    hnvsample* s = hnv_add_sample_text(idx.get(), t, 0, "first", 5, &err);
    ASSERT_TRUE(s);
    // 8-byte 'mdat' header, then the 32-byte prefix {time}{trfr}{smpl}.
    EXPECT_EQ(s->data_offset, 8u + 32u);
    const uint64_t first_offset = s->data_offset;
    hnv_sample_ref_call call;
    call.index = idx.get();
    call.track = t;
    call.time_ms = 40;
    call.data_offset = first_offset;
    // Seven bytes are the first sample as it is stored: its two-byte length and the five letters
    // of "first".
    call.size = 7;
    call.err = &err;
    hnvsample* r2 = hnv_add_sample_ref(&call);
    ASSERT_TRUE(r2);
    EXPECT_EQ(t->table.sample_count, 2u);
    // A sample by reference points at bytes that are already in the data file. Offset 12 is the
    // second 'stco' entry, and it must hold the same position as the first.
    EXPECT_EQ(field32(t->table.stco, 12), first_offset);
    ASSERT_EQ(hnvidx_close(idx.release(), 100, &err), 0);
    const auto bytes = hnvtest::read_file(dir.file("raw.dat"));
    ASSERT_GE(bytes.size(), 47u);
    EXPECT_EQ(std::memcmp(&bytes[4], "mdat", 4), 0);
    EXPECT_EQ(std::memcmp(&bytes[12], "time", 4), 0);
    EXPECT_EQ(std::memcmp(&bytes[24], "trfr", 4), 0);
    // The 'smpl' length counts its own 8-byte header along with the 7 bytes of the sample. The
    // sample starts at 40 with its length, so the letters start at 42.
    EXPECT_EQ(load_be32(&bytes[32]), 7u + 8u);
    EXPECT_EQ(std::memcmp(&bytes[36], "smpl", 4), 0);
    EXPECT_EQ(std::memcmp(&bytes[42], "first", 5), 0);
}

TEST(HnvIndex, RenamedDataFileIsFoundAgain) {
    TempDir dir;
    uint32_t err = 0;
    {
        Recording r;
        ASSERT_TRUE(r.create(dir, "NVR_STANDBY_INDEX_x", 10));
        ASSERT_TRUE(add_jpeg(r, 0, hnvtest::frames()[0], &err));
        EXPECT_EQ(hnv_dref_rename(r.idx, nullptr, r.avi_path.c_str(), &err), 0u);  // same path: nothing
        // A reference is renamed while its file is still open and being recorded to. The reopened
        // index below must lead to the file under this new name.
        EXPECT_EQ(hnv_dref_rename(r.idx, nullptr, dir.file("NVR_MEDIA_x.avi").c_str(), &err), 0u);
        ASSERT_EQ(r.close(0, &err), 0);
    }
    hnvidx_ptr idx(hnvidx_open(dir.file("NVR_STANDBY_INDEX_x.mov").c_str(), 1, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    ASSERT_EQ(idx->datafiles.size(), 1u);
    EXPECT_EQ(idx->datafiles[0]->path, dir.file("NVR_MEDIA_x.avi"));
}

// Points a descriptor at /dev/full so that every write to it fails.
struct FailWrites {
    // saved is a second descriptor for the real file. It keeps that file open while fd, whose
    // number stays the same for the library, leads to /dev/full.
    int fd, saved;
    explicit FailWrites(int target) : fd(target), saved(::dup(target)) {
        int full = ::open("/dev/full", O_RDWR);
        ::dup2(full, target);
        ::close(full);
    }
    // Puts the real file back under the same number. Code that needs its writes to succeed again
    // must come after the block this object lives in.
    ~FailWrites() {
        ::dup2(saved, fd);
        ::close(saved);
    }
};

TEST(HnvIndexFaults, FailedAviWriteLeavesNoIndexEntry) {
    TempDir dir;
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "fail", 10));
    const auto js = hnvtest::frames();
    ASSERT_TRUE(add_jpeg(r, 0, js[0], &err));
    const uint32_t entries = r.avi->entries_total;
    {
        FailWrites f(r.avi->fd);
        EXPECT_FALSE(add_jpeg(r, 40, js[1], &err));
        EXPECT_EQ(err, uint32_t(ENOSPC));
    }
    // The failed sample must add nothing to the AVI's entries or to the track's table. Otherwise
    // the index would point at bytes that were not written.
    EXPECT_EQ(r.avi->entries_total, entries);
    EXPECT_EQ(r.video->table.sample_count, 1u);
    ASSERT_TRUE(add_jpeg(r, 80, js[2], &err));
    ASSERT_EQ(r.close(120, &err), 0);
    // ffprobe-independent check: idx1 lists exactly two samples (4 entries).
    const auto avi = hnvtest::read_file(r.avi_path);
    // Each sample has two 'idx1' entries, one for its time record and one for its data. Two
    // samples make four entries of 16 bytes, 64 in all, and with the 8-byte header the chunk
    // starts 72 bytes before the end.
    const size_t at = avi.size() - 4 * 16 - 8;
    EXPECT_EQ(std::memcmp(&avi[at], "idx1", 4), 0);
    EXPECT_EQ(load_le32(&avi[at + 4]), 64u);
}

TEST(HnvIndexFaults, NoSampleGoesToADataFileTheLibraryDidNotCreate) {
    TempDir dir;
    uint32_t err = 0;
    {
        Recording r;
        ASSERT_TRUE(r.create(dir, "reopen", 10));
        ASSERT_TRUE(add_jpeg(r, 0, hnvtest::frames()[0], &err));
        ASSERT_EQ(r.close(100, &err), 0);
    }
    hnvidx_ptr idx(hnvidx_open(dir.file("reopen.mov").c_str(), 3, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    const auto j = hnvtest::frames()[1];
    // The time is later than the stored sample's and the track has nine places left, so neither
    // order nor capacity can be the reason for the refusal.
    EXPECT_FALSE(hnv_add_sample_jpeg(idx.get(), idx->first, 200, j.data(), uint32_t(j.size()), &err));
    EXPECT_EQ(err, HNV_E_DAT_DESCRIPTOR);
    EXPECT_EQ(idx->first->table.sample_count, 1u);
}

TEST(HnvIndexFaults, OpeningNeverCreatesAMissingIndexOrDataFile) {
    TempDir dir;
    uint32_t err = 0;
    {
        Recording r;
        ASSERT_TRUE(r.create(dir, "gone", 10));
        ASSERT_TRUE(add_jpeg(r, 0, hnvtest::frames()[0], &err));
        ASSERT_EQ(r.close(100, &err), 0);
    }
    const std::string avi = dir.file("gone.avi");
    ASSERT_EQ(::unlink(avi.c_str()), 0);
    // Each way of opening is tried, since those that allow writing are the ones that could create
    // a file by mistake.
    for (int access : {HNV_ACCESS_READ, HNV_ACCESS_WRITE, HNV_ACCESS_BOTH}) {
        SCOPED_TRACE("access " + std::to_string(access));
        err = 0;
        // The index itself is there, but the data file it names is gone. The open must fail as a
        // whole with the system's own "no such file" error.
        EXPECT_FALSE(hnvidx_ptr(hnvidx_open(dir.file("gone.mov").c_str(), access, &err)));
        EXPECT_EQ(err, uint32_t(ENOENT));
        // The loop variable hides the function access(), so the call needs its leading "::". A
        // result other than 0 means that the path does not exist.
        EXPECT_NE(::access(avi.c_str(), F_OK), 0) << "the data file was made at its alias";
        err = 0;
        EXPECT_FALSE(hnvidx_ptr(hnvidx_open(dir.file("never.mov").c_str(), access, &err)));
        EXPECT_EQ(err, uint32_t(ENOENT));
        EXPECT_NE(::access(dir.file("never.mov").c_str(), F_OK), 0);
        EXPECT_FALSE(hnvdat_open(avi.c_str(), access, nullptr, nullptr, &err));
        EXPECT_NE(::access(avi.c_str(), F_OK), 0);
    }
}

TEST(HnvIndexFaults, CloseReportsAFailedFinalFlush) {
    TempDir dir;
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "close", 10));
    ASSERT_TRUE(add_jpeg(r, 0, hnvtest::frames()[0], &err));
    // Only the index's descriptor is turned to /dev/full while the AVI can still be written, so
    // the failure that close reports comes from the index.
    FailWrites f(r.idx->fd);
    EXPECT_EQ(r.close(100, &err), -1);
    EXPECT_NE(err, 0u);
}

TEST(HnvIndexFaults, SampleStopsWhenItsTableUpdatesFail) {
    TempDir dir;
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "tables", 4000));
    const auto js = hnvtest::frames();
    // Alternating spacing gives every sample its own 'stts' entry. The head
    // holds 1023 of them; later entries go through the window, whose paging
    // writes the index: make those writes fail.
    auto at = [](uint32_t k) { return uint64_t(k) * 3 / 2; };
    uint32_t i = 0;
    // Goes on until one more 8-byte entry would no longer fit in the first 8192 bytes of the
    // table.
    for (; r.video->table.stts->used + 8 <= 8192; ++i) ASSERT_TRUE(add_jpeg(r, at(i), js[0], &err)) << i;
    const uint32_t count = r.video->table.sample_count;
    {
        FailWrites f(r.idx->fd);
        // The window is only written once it has held bytes; fill it first.
        hnvsample* s = nullptr;
        // The loop does its work in its condition and stops at the first sample that is refused.
        // Up to 2000 more samples stay within the capacity of 4000, so a full track can't be what
        // ends it.
        for (uint32_t k = 0; k < 2000 && (s = add_jpeg(r, at(i + k), js[0], &err)); ++k) {
        }
        EXPECT_EQ(s, nullptr);
        EXPECT_TRUE(err == HNV_E_ATOM_WRITE || err == uint32_t(ENOSPC)) << err;
    }
    EXPECT_GT(r.video->table.sample_count, count - 1);
    // Whichever table failed to take the sample, the counts stored in 'stsz' and 'stco' must still
    // agree with the one in memory. A reader would otherwise pair sizes with the wrong offsets.
    EXPECT_EQ(field32(r.video->table.stsz, 8), r.video->table.sample_count);
    EXPECT_EQ(field32(r.video->table.stco, 4), r.video->table.sample_count);
}

TEST(HnvIndexCrash, UnclosedFileReadsUpToItsLastFlush) {
    TempDir dir;
    const auto js = hnvtest::frames();
    const int flushed = 40, unflushed = 7;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves by a signal or by _exit and does not return from the test. No destructors
    // run in it, so it neither closes the recording nor removes the directory that the parent goes
    // on to read.
    if (pid == 0) {
        Recording r;
        uint32_t err = 0;
        if (!r.create(dir, "crash", 1000)) ::_exit(2);
        for (int i = 0; i < flushed + unflushed; ++i) {
            if (!add_jpeg(r, uint64_t(i) * 33, js[i % 3], &err)) ::_exit(3);
            if (!add_text(r, uint64_t(i) * 33, hnvtest::stamp(i), &err)) ::_exit(4);
            // The one flush comes after the 40th picture and its caption. The seven pairs after it
            // reach the AVI, but the index on disk still ends at 40.
            if (i + 1 == flushed && hnv_index_flush(r.idx, 0, &err) != 0) ::_exit(5);
        }
        ::kill(::getpid(), SIGKILL);
        ::_exit(6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child must have died from the signal. An ordinary exit with a code from 2 to 6 tells
    // which of its steps went wrong.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open(dir.file("crash.mov").c_str(), 1, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    hnvtrack* v = idx->first;
    ASSERT_EQ(v->table.sample_count, uint32_t(flushed));
    for (int i = 0; i < flushed; ++i) {
        hnvsample s;
        s.track = v;
        s.data_offset = field32(v->table.stco, 8 + 4 * uint32_t(i));
        s.size = field32(v->table.stsz, 12 + 4 * uint32_t(i));
        ASSERT_EQ(hnv_sample_load(&s, &err), 0) << i;
        ASSERT_EQ(std::vector<uint8_t>(s.data.begin(), s.data.end() - 1), stored_jpeg(js[i % 3])) << i;
    }
    // The AVI has every sample chunk but no 'idx1'; opened for writing, its
    // 'movi' list is extended over all of them.
    hnvdat* avi = hnvdat_open(dir.file("crash.avi").c_str(), 3, nullptr, nullptr, &err);
    ASSERT_TRUE(avi);
    hnvdat_chunk* movi = hnvdat_find_chunk(hnvdat_chunk_root(avi), hnv_fourcc("LIST"), hnv_fourcc("movi"), 0);
    ASSERT_TRUE(movi);
    // Each of the 47 rounds wrote four chunks, a time record and a data chunk for the picture and
    // the same for the caption, which makes 188.
    EXPECT_EQ(movi->child_count, uint32_t(4 * (flushed + unflushed)));
    // A list's size does not count its own 8-byte header, so position + 8 + size is where it ends,
    // here the end of the file.
    EXPECT_EQ(uint64_t(movi->position) + 8 + movi->size, uint64_t(hnv_file_size(avi->fd)));
    EXPECT_EQ(hnvdat_find_chunk(hnvdat_chunk_root(avi), hnv_fourcc("idx1"), 0, 0), nullptr);
    (void)hnvdat_close(avi, 0);
}

TEST(HnvDataFile, IndexEntriesMoveToTheTemporaryFileAndCloseAligns) {
    TempDir dir;
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "many", 2000));
    const auto js = hnvtest::frames();
    // Each sample adds two index entries, so 512 samples make 1024, and all of them are still in
    // memory. The next sample is the one that moves those 1024 out.
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(add_jpeg(r, uint64_t(i), js[0], &err));
    EXPECT_EQ(r.avi->entries_moved, 0u);
    ASSERT_TRUE(add_jpeg(r, 600, js[0], &err));
    EXPECT_EQ(r.avi->entries_moved, 1024u);
    // A 3-byte text makes the file end 8n + odd: close aligns it with 'JUNK'.
    ASSERT_TRUE(hnv_add_sample_text(r.idx, r.text, 601, "abc", 3, &err));
    const uint64_t end = r.avi->end;
    ASSERT_NE(end % 8, 0u);
    // The bytes up to the next multiple of 8: a remainder of 1 gives 7. The 'JUNK' header is
    // itself 8 bytes long, so 'idx1' then starts on a multiple of 8.
    const uint64_t pad = 8 - end % 8;
    ASSERT_EQ(r.close(700, &err), 0);
    const auto avi = hnvtest::read_file(r.avi_path);
    EXPECT_EQ(std::memcmp(&avi[end], "JUNK", 4), 0);
    EXPECT_EQ(load_le32(&avi[end + 4]), pad);
    EXPECT_EQ(std::memcmp(&avi[end + 8 + pad], "idx1", 4), 0);
    // The 513 pictures and one text have two entries of 16 bytes each, 16448 bytes in all. Entries
    // moved to the temporary file must be back among them.
    EXPECT_EQ(load_le32(&avi[end + 8 + pad + 4]), (513u + 1) * 2 * 16);
    // The RIFF size leaves out the first 8 bytes of the file, so the two agree only if close has
    // written the final length into the header.
    EXPECT_EQ(load_le32(&avi[4]) + 8, avi.size());
}

TEST(HnvDataFile, AFlushSyncsTheDataFileWheneverItWasWrittenSinceTheLastSync) {
    TempDir dir;
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "syncs", 100));  // its tracks made and flushed
    EXPECT_FALSE(r.avi->unsynced);
    ASSERT_TRUE(add_jpeg(r, 0, hnvtest::frames()[0], &err));
    EXPECT_TRUE(r.avi->unsynced);
    ASSERT_EQ(hnv_index_flush(r.idx, 0, &err), 0);
    EXPECT_FALSE(r.avi->unsynced);
    // The second round writes a caption. It shows that either kind of sample marks the file again
    // after an earlier flush has cleared the mark.
    ASSERT_TRUE(add_text(r, 1, "caption", &err));
    EXPECT_TRUE(r.avi->unsynced);
    ASSERT_EQ(hnv_index_flush(r.idx, 0, &err), 0);
    EXPECT_FALSE(r.avi->unsynced);
    ASSERT_EQ(r.close(100, &err), 0);
    // A data file opened for writing is not taken for durable until synced once: another
    // writer (a process that died) may have left its bytes in the page cache.
    hnvdat* again = hnvdat_open(r.avi_path.c_str(), HNV_ACCESS_BOTH, nullptr, nullptr, &err);
    ASSERT_NE(again, nullptr) << hnv_strerror_utf8(err);
    EXPECT_TRUE(again->unsynced);
    ASSERT_EQ(hnvdat_sync(again, &err), 0);
    EXPECT_FALSE(again->unsynced);
    (void)hnvdat_close(again, 0);
}

// A sample as the AVI layout has it: the time record ('HNVD' holding 'time'
// and 'tzon'), then the data chunk.
std::vector<uint8_t> avi_chunks(uint32_t time, int32_t zone, const char (&id)[5], const std::vector<uint8_t>& data) {
    // The 40 bytes are the 'HNVD' header of 8, two inner chunks of 12 each, and the 8-byte header
    // of the data chunk. The data follows at once, so a picture's offset is 40 past the start of
    // its chunks.
    std::vector<uint8_t> c(40);
    std::memcpy(&c[0], "HNVD", 4);
    store_le32(&c[4], 24);
    std::memcpy(&c[8], "time", 4);
    store_le32(&c[12], 4);
    store_le32(&c[16], time);
    std::memcpy(&c[20], "tzon", 4);
    store_le32(&c[24], 4);
    // A negative zone is stored in two's complement, so -540 is written as 0xFFFFFDE4.
    store_le32(&c[28], uint32_t(zone));
    std::memcpy(&c[32], id, 4);
    // The size is the length of the data alone. Nothing is added after data of odd length, so the
    // next sample's chunks start right behind it.
    store_le32(&c[36], uint32_t(data.size()));
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

// A plain text sample's data: the text with a terminating zero for AVI
// players, then the sample (16-bit length and text).
std::vector<uint8_t> text_data(const std::string& text) {
    std::vector<uint8_t> d(text.begin(), text.end());
    d.push_back(0);
    // The length is stored high byte first, unlike the sizes in the chunk headers. "abc" gives 61
    // 62 63 00 00 03 61 62 63, nine bytes, and a text of 1500 bytes has the length 05 DC.
    d.push_back(uint8_t(text.size() >> 8));
    d.push_back(uint8_t(text.size()));
    d.insert(d.end(), text.begin(), text.end());
    return d;
}

// A recording of ten samples' capacity, its zone 9 hours east, written with each system call
// taking at most the bytes given (0: all).
class SampleWrites : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(r.create(dir, "layout", 10));
        hnv_add_timezone(r.idx, 0, 0, -540, &err);
    }
    // Declared ahead of r and so destroyed after it: the directory must outlast the recording that
    // has its files open there.
    TempDir dir;
    uint32_t err = 0;
    Recording r;
    const std::vector<std::vector<uint8_t>> js = hnvtest::frames();
};

TEST_P(SampleWrites, LayTheChunksOutByteForByteHoweverShortEachWriteComes) {
    // A text given in more pieces than one system call takes.
    const std::string long_text(1500, 'x');
    // The vector has its full size from the start and does not grow, so the pointers between its
    // elements stay valid. It holds 1502 pieces of one byte each, more than the 1024 that Linux
    // takes in one vectored write.
    std::vector<hnv_buffer> pieces(2 + long_text.size());
    // This call is given the sample as it is stored, so the two length bytes have to be supplied
    // as the first two pieces. The plain text call is given the letters alone.
    const uint8_t size[2] = {uint8_t(long_text.size() >> 8), uint8_t(long_text.size())};
    for (size_t i = 0; i < pieces.size(); ++i) {
        pieces[i].bytes = i < 2 ? &size[i] : reinterpret_cast<const uint8_t*>(&long_text[i - 2]);
        pieces[i].length = 1;
        pieces[i].next = i + 1 < pieces.size() ? &pieces[i + 1] : nullptr;
    }
    std::vector<uint8_t> want;
    {
        // The first argument limits each system call and -1 sets no point at which writing fails.
        // Every write therefore succeeds in the end, just in smaller steps.
        ShortWrites limit(GetParam(), -1);
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t t = i * 33;
            ASSERT_TRUE(add_jpeg(r, t, js[i], &err)) << hnv_strerror_utf8(err);
            const auto a = avi_chunks(t, -540, "00dc", stored_jpeg(js[i]));
            want.insert(want.end(), a.begin(), a.end());
            if (i == 1) {
                ASSERT_TRUE(hnv_add_sample_multibuf(r.idx, r.text, t, pieces.data(), &err)) << hnv_strerror_utf8(err);
            } else {
                ASSERT_TRUE(add_text(r, t, hnvtest::stamp(int(i)), &err)) << hnv_strerror_utf8(err);
            }
            const auto b = avi_chunks(t, -540, "01db", text_data(i == 1 ? long_text : hnvtest::stamp(int(i))));
            want.insert(want.end(), b.begin(), b.end());
        }
    }
    ASSERT_EQ(r.avi->end, 2048 + want.size());
    ASSERT_EQ(r.close(100, &err), 0);
    const auto avi = hnvtest::read_file(r.avi_path);
    // The file is longer than the samples because close adds its index behind them, so only the
    // part from 2048 on is compared.
    ASSERT_GE(avi.size(), 2048 + want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), avi.begin() + 2048));
}

// A picture with its caption through one call lays out the chunks the two calls lay out, in
// one write, and both tracks' tables point at them.
TEST_P(SampleWrites, PicturesWithTheirCaptionsLayTheSameChunks) {
    std::vector<uint8_t> want;
    std::vector<uint64_t> picture_at, caption_at;
    {
        ShortWrites limit(GetParam(), -1);
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t t = i * 33;
            const std::string text = hnvtest::stamp(int(i));
            const auto a = avi_chunks(t, -540, "00dc", stored_jpeg(js[i]));
            // Taken before the chunks are added to want, while its size is still the position at
            // which they start.
            picture_at.push_back(2048 + want.size() + 40);
            want.insert(want.end(), a.begin(), a.end());
            const auto b = avi_chunks(t, -540, "01db", text_data(text));
            // The index points past the chunk headers, the copy of the text for players and its
            // terminating zero, straight at the two-byte length. For "abc" that is 44 bytes past
            // the start of the caption's chunks.
            caption_at.push_back(2048 + want.size() + 40 + text.size() + 1);
            want.insert(want.end(), b.begin(), b.end());
            hnv_jpeg_text_call call = pair_call(r, t, js[i], text, &err);
            hnvsample* picture = hnv_add_sample_jpeg_text(&call);
            ASSERT_TRUE(picture) << hnv_strerror_utf8(err);
            ASSERT_TRUE(call.caption) << hnv_strerror_utf8(call.caption_err);
            EXPECT_EQ(picture->data_offset, picture_at.back());
            EXPECT_EQ(call.caption->data_offset, caption_at.back());
        }
    }
    ASSERT_EQ(r.avi->end, 2048 + want.size());
    EXPECT_EQ(r.video->table.sample_count, 3u);
    EXPECT_EQ(r.text->table.sample_count, 3u);
    ASSERT_EQ(r.close(100, &err), 0);
    const auto avi = hnvtest::read_file(r.avi_path);
    ASSERT_GE(avi.size(), 2048 + want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), avi.begin() + 2048));
    // Read back through the index: each sample where it was written.
    hnvidx_ptr idx(hnvidx_open(r.index_path.c_str(), HNV_ACCESS_READ, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    for (hnvtrack* t = idx->first; t; t = t->next) {
        const auto& at = t->media_type == HNV_VIDE ? picture_at : caption_at;
        ASSERT_EQ(hnvtrack_sample_count(t), 3u);
        // Seeking to time 0 puts the cursor on the first sample, and the loop then follows it one
        // sample at a time. After the third there is nowhere to go, so the result of the move is
        // not checked.
        ASSERT_TRUE(hnvtrack_seek_time(idx.get(), t, 0, &err));
        for (uint32_t i = 0; i < 3; ++i) {
            hnvsample* s = t->table.cursor;
            ASSERT_TRUE(s);
            EXPECT_EQ(s->data_offset, at[i]) << i;
            (void)hnvtrack_move(idx.get(), t, 1);
        }
    }
}

// 0 sets no limit, 1 breaks after each byte, 7 breaks inside the headers, and 41 ends one byte
// past the 40 that come before a sample's data.
INSTANTIATE_TEST_SUITE_P(BytesPerCall, SampleWrites, ::testing::Values(0, 1, 7, 41, 4096));

// A picture with its caption whose one write stops part way (a full disk): the picture goes in
// when its chunks were written whole, the caption never unless it was; what is not in leaves
// no index entry and the next samples take its place.
TEST(HnvIndexFaults, APictureAndCaptionCutShortKeepWhatWasWrittenWhole) {
    const auto js = hnvtest::frames();
    const std::string text = hnvtest::stamp(1);
    const auto picture_chunks = avi_chunks(40, 0, "00dc", stored_jpeg(js[1]));
    const auto caption_chunks = avi_chunks(40, 0, "01db", text_data(text));
    // The cuts fall inside the picture's time record, one byte before the end of the picture,
    // exactly between picture and caption, and one byte before the end of the caption. Only the
    // last two leave a whole picture.
    const struct {
        int64_t cut;
        bool picture;
    } cases[] = {{20, false},
                 {int64_t(picture_chunks.size()) - 1, false},
                 {int64_t(picture_chunks.size()), true},
                 {int64_t(picture_chunks.size() + caption_chunks.size()) - 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        TempDir dir;
        uint32_t err = 0;
        Recording r;
        ASSERT_TRUE(r.create(dir, "cutpair", 10));
        ASSERT_TRUE(add_jpeg(r, 0, js[0], &err));
        ASSERT_TRUE(add_text(r, 0, hnvtest::stamp(0), &err));
        const uint64_t at = r.avi->end;
        const uint32_t entries = r.avi->entries_total;
        hnv_jpeg_text_call call = pair_call(r, 40, js[1], text, &err);
        {
            ShortWrites fail(0, c.cut);
            EXPECT_EQ(hnv_add_sample_jpeg_text(&call) != nullptr, c.picture);
        }
        EXPECT_EQ(call.caption, nullptr);
        // When the picture went in, the call as a whole succeeds and the caption's failure is
        // found in caption_err. When it did not, the error is that of the call.
        EXPECT_EQ(c.picture ? call.caption_err : err, uint32_t(ENOSPC));
        // The end of the data moves past the picture's chunks at most. Bytes of a caption that was
        // cut short lie behind it, to be written over by the next sample.
        EXPECT_EQ(r.avi->end, at + (c.picture ? picture_chunks.size() : 0));
        EXPECT_EQ(r.avi->entries_total, entries + (c.picture ? 2 : 0));
        EXPECT_EQ(r.video->table.sample_count, c.picture ? 2u : 1u);
        EXPECT_EQ(r.text->table.sample_count, 1u);
        ASSERT_TRUE(add_text(r, 80, hnvtest::stamp(2), &err));
        ASSERT_EQ(r.close(120, &err), 0);
        const auto avi = hnvtest::read_file(r.avi_path);
        const auto next = avi_chunks(80, 0, "01db", text_data(hnvtest::stamp(2)));
        const uint64_t next_at = at + (c.picture ? picture_chunks.size() : 0);
        ASSERT_GE(avi.size(), next_at + next.size());
        EXPECT_TRUE(std::equal(next.begin(), next.end(), avi.begin() + long(next_at)));
    }
}

// The parameter is the number of bytes written before the failure. A negative one counts back from
// the end of the sample's chunks, so -1 leaves out just the last byte.
class CutWrites : public ::testing::TestWithParam<int64_t> {};

// A sample write that stops part way (a full disk) leaves the bytes it wrote,
// which the next sample overwrites; the sample gets no index entry, and the
// closed file ends with its 'idx1' whatever the cut left behind it.
TEST_P(CutWrites, LeaveAPrefixAndNoEntryAndTheNextSampleTakesTheirPlace) {
    TempDir dir;
    uint32_t err = 0;
    Recording r;
    ASSERT_TRUE(r.create(dir, "cut", 10));
    const auto js = hnvtest::frames();
    const auto big = hnvtest::jpeg_fixture("big.jpg");
    ASSERT_TRUE(add_jpeg(r, 0, js[0], &err));
    const uint64_t at = r.avi->end;
    const uint32_t entries = r.avi->entries_total;
    const auto chunks = avi_chunks(40, 0, "00dc", stored_jpeg(big));
    const int64_t cut = GetParam() >= 0 ? GetParam() : int64_t(chunks.size()) + GetParam();
    {
        ShortWrites fail(0, cut);
        EXPECT_FALSE(add_jpeg(r, 40, big, &err));
        EXPECT_EQ(err, uint32_t(ENOSPC));
    }
    EXPECT_EQ(r.avi->end, at);
    EXPECT_EQ(r.avi->entries_total, entries);
    EXPECT_EQ(r.video->table.sample_count, 1u);
    const auto left = hnvtest::read_file(r.avi_path);
    // The file has really grown by the bytes that were written, although the library's own end has
    // stayed at the old place.
    ASSERT_EQ(left.size(), at + uint64_t(cut));
    EXPECT_TRUE(std::equal(left.begin() + long(at), left.end(), chunks.begin()));
    // This picture is smaller than the one that was cut, so with a late cut some of the old bytes
    // still lie behind it when the recording is closed.
    ASSERT_TRUE(add_jpeg(r, 80, js[1], &err));
    ASSERT_EQ(r.close(120, &err), 0);
    const auto avi = hnvtest::read_file(r.avi_path);
    const auto next = avi_chunks(80, 0, "00dc", stored_jpeg(js[1]));
    ASSERT_GE(avi.size(), at + next.size());
    EXPECT_TRUE(std::equal(next.begin(), next.end(), avi.begin() + long(at)));
    EXPECT_EQ(load_le32(&avi[4]) + 8, avi.size());
    // Found by counting back from the end of the file: 8 bytes of header and four entries of 16.
    // This holds only if close has removed whatever the cut left behind 'idx1'.
    const size_t idx1 = avi.size() - 4 * 16 - 8;
    EXPECT_EQ(std::memcmp(&avi[idx1], "idx1", 4), 0);
    EXPECT_EQ(load_le32(&avi[idx1 + 4]), 64u);
}

// Inside the time record, inside the picture, all but the last byte (more
// than the next sample and the close write over).
INSTANTIATE_TEST_SUITE_P(Cuts, CutWrites, ::testing::Values(20, 1000, -1));

}  // namespace

namespace {

// Reads every sample of every track the way the access engine does.
void read_everything(hnvidx* idx) {
    for (hnvtrack* t = idx->first; t; t = t->next) {
        uint32_t err = 0;
        // A track too damaged to seek in is passed over, and the tracks after it are still read.
        if (!hnvtrack_seek_time(idx, t, 0, &err)) continue;
        // Damaged tables could make the reading go round without end, so it stops after 1000
        // batches of eight samples.
        for (int guard = 0; guard < 1000; ++guard) {
            hnvsample** batch = nullptr;
            // Goes in as the number of samples wanted and comes back as the number delivered.
            // Fewer than 8 means that the track has come to its end.
            uint32_t count = 8;
            if (hnvtrack_read_samples(idx, t, 0, &batch, &count, &err) != 0) break;
            // A load may fail here, as damaged offsets can point anywhere. What counts is that it
            // returns.
            for (uint32_t k = 0; k < count; ++k) (void)hnv_sample_load(batch[k], &err);
            hnv_free_samples(batch, count, true);
            if (count < 8) break;
        }
    }
}

TEST(HnvIndexFaults, DamagedIndexFilesAreRefusedOrReadSafely) {
    TempDir dir;
    uint32_t err = 0;
    {
        Recording r;
        ASSERT_TRUE(r.create(dir, "good", 12));
        const auto js = hnvtest::frames();
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(add_jpeg(r, uint64_t(i) * 40, js[i % 3], &err));
            ASSERT_TRUE(add_text(r, uint64_t(i) * 40, hnvtest::stamp(i), &err));
        }
        ASSERT_EQ(r.close(300, &err), 0);
    }
    const auto good = hnvtest::read_file(dir.file("good.mov"));
    const std::string bad = dir.file("bad.mov");
    int opened = 0, refused = 0;
    // Damaged words everywhere in the tree, and cuts at many lengths.
    for (size_t at = 0; at + 4 <= good.size(); at += 61) {
        // The largest value, zero, and 7, which as an atom's size is less than the atom's own
        // 8-byte header.
        for (uint32_t word : {0xFFFFFFFFu, 0x00000000u, 0x00000007u}) {
            auto b = good;
            platform::endian::store_be32(&b[at], word);
            hnvtest::write_file(bad, b);
            hnvidx_ptr idx(hnvidx_open(bad.c_str(), 1, &err));
            if (!idx) {
                ++refused;
                continue;
            }
            ++opened;
            // An index that still opens may hold wrong offsets and counts, so each of its samples
            // is read as well. There is no expected result; the test passes if the reading ends
            // without a crash.
            read_everything(idx.get());
        }
    }
    // Shortened files, from an empty one upwards, must each be refused, because 'moov' then claims
    // more bytes than are there.
    for (size_t len = 0; len < good.size(); len += 997) {
        hnvtest::write_file(bad, std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(len)));
        hnvidx_ptr idx(hnvidx_open(bad.c_str(), 1, &err));
        EXPECT_FALSE(idx) << "cut at " << len;
    }
    // Both counts must be above zero, or the damage would have tried out only one of the two
    // outcomes.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
    // The AVI's chunk tree is read with write access (as the repair does).
    const auto avi = hnvtest::read_file(dir.file("good.avi"));
    const std::string bad_avi = dir.file("bad.avi");
    for (size_t at = 0; at + 4 <= avi.size(); at += 29) {
        auto b = avi;
        platform::endian::store_be32(&b[at], 0xFFFFFFF0u);
        hnvtest::write_file(bad_avi, b);
        hnvdat* d = hnvdat_open(bad_avi.c_str(), 3, nullptr, nullptr, &err);
        if (d) {
            // Damage near the start can keep the file from being taken for an AVI at all. A chunk
            // tree is expected exactly when its kind is still AVI.
            EXPECT_EQ(hnvdat_chunk_root(d) != nullptr, d->kind == HNVDAT_AVI) << at;
            (void)hnvdat_close(d, 0);
        }
    }
}

}  // namespace
