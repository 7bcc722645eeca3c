// Sound appended to a sound track: the tables after each case, read field by
// field from the atoms (the file itself is checked by ffprobe and ffmpeg in
// the oracle tests).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hnv_container.h"
#include "hnv_internal.h"
#include "test_util.h"

namespace {

using hnvtest::TempDir;

struct SoundMovie {
    TempDir dir;
    hnvidx_ptr idx;
    hnvtrack* track = nullptr;
    explicit SoundMovie(uint32_t capacity = 0) {
        uint32_t err = 0;
        idx.reset(hnvidx_create(dir.file("s.mov").c_str(), 0, &err));
        if (idx) track = hnvtrack_create(idx.get(), HNV_SOUN, nullptr, capacity, 0, 0, u"sound", &err);
    }
    uint32_t field(hnv_atom* a, uint32_t off) const {
        uint32_t v = 0;
        EXPECT_TRUE(hnv_detail::get32(a, off, &v, nullptr)) << off;
        return v;
    }
    std::vector<uint32_t> fields(hnv_atom* a, uint32_t from, uint32_t n) const {
        std::vector<uint32_t> v;
        for (uint32_t k = 0; k < n; ++k) v.push_back(field(a, from + 4 * k));
        return v;
    }
    uint32_t add(uint64_t ms, uint32_t length, int fill) {
        std::vector<uint8_t> tone(length);
        for (uint32_t k = 0; k < length; ++k) tone[k] = uint8_t(0x10 + k % 64);
        uint32_t err = 0;
        return hnv_add_sample_sound(idx.get(), track, ms, tone.data(), length, fill, &err) ? 0 : err;
    }
};

TEST(HnvSound, EightyBytesAtZeroAreEightySamplesOfSixtyMovieUnits) {
    SoundMovie m;
    ASSERT_TRUE(m.track);
    ASSERT_EQ(m.add(0, 80, 1), 0u);
    const auto& st = m.track->table;
    EXPECT_EQ(st.sample_count, 80u);
    ASSERT_EQ(st.descriptions.size(), 1u);
    EXPECT_EQ(st.descriptions[0].codec, hnv_fourcc("ulaw"));
    // stsz: constant size 1 for 80 samples; one chunk of 80 samples.
    EXPECT_EQ(m.fields(st.stsz, 4, 2), (std::vector<uint32_t>{1, 80}));
    EXPECT_EQ(m.fields(st.stsc, 4, 4), (std::vector<uint32_t>{1, 1, 80, 1}));
    EXPECT_EQ(m.field(st.stco, 4), 1u);
    // stts: runs of duration 1 covering the 80 samples.
    EXPECT_EQ(m.fields(st.stts, 4, 5), (std::vector<uint32_t>{2, 79, 1, 1, 1}));
    EXPECT_EQ(m.field(m.track->mdhd, 16), 80u);
    EXPECT_EQ(m.field(m.track->tkhd, 20), 60u);
    EXPECT_EQ(m.field(m.idx->mvhd, 16), 60u);
    // One edit, the whole track from media time 0.
    EXPECT_EQ(m.fields(m.track->elst, 4, 4), (std::vector<uint32_t>{1, 60, 0, 0x10000}));
    // Only the last two records stay in memory.
    EXPECT_EQ(st.oldest->newer, st.newest);
    EXPECT_EQ(st.newest->media_start, 79u);
}

TEST(HnvSound, GapsAreFilledOrLeftAndEarlierTimesRefused) {
    struct Case {
        const char* name;
        uint64_t second_ms;
        int fill;
        uint32_t error;
        uint32_t samples;  // after the second record
        uint32_t chunks;
        uint32_t media_duration;
    };
    const Case cases[] = {
        {"gap filled with silence", 100, 1, 0, 880, 1, 880},
        {"gap left without fill", 100, 0, 0, 160, 1, 880},
        {"contiguous", 10, 1, 0, 160, 1, 160},
        {"time equal to the last sample's follows it", 9, 1, 0, 160, 1, 160},
        {"earlier time", 8, 1, HNV_E_TRACK_ORDER, 80, 1, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoundMovie m;
        ASSERT_EQ(m.add(0, 80, 1), 0u);
        EXPECT_EQ(m.add(c.second_ms, 80, c.fill), c.error);
        EXPECT_EQ(m.track->table.sample_count, c.samples);
        EXPECT_EQ(m.field(m.track->table.stco, 4), c.chunks);
        EXPECT_EQ(m.field(m.track->table.stsz, 8), c.samples);
        EXPECT_EQ(m.field(m.track->mdhd, 16), c.media_duration);
    }
}

TEST(HnvSound, FirstSoundAfterZeroLengthensTheEmptyEdit) {
    SoundMovie m;
    ASSERT_EQ(m.add(500, 80, 1), 0u);
    // The empty edit lasts 500 ms in movie units; the sound follows from
    // media time 0 for 80 samples.
    EXPECT_EQ(m.fields(m.track->elst, 4, 7),
              (std::vector<uint32_t>{2, 3000, 0xFFFFFFFF, 0x10000, 60, 0, 0x10000}));
    EXPECT_EQ(m.field(m.track->tkhd, 20), 3060u);
    EXPECT_EQ(m.field(m.track->mdhd, 16), 80u);
}

TEST(HnvSound, RefusalsNameTheirCause) {
    SoundMovie m(2);
    const uint8_t b[1] = {0x11};
    uint32_t err = 0;
    EXPECT_FALSE(hnv_add_sample_sound(nullptr, m.track, 0, b, 1, 1, &err));
    EXPECT_EQ(err, HNV_E_INDEX_POINTER);
    EXPECT_FALSE(hnv_add_sample_sound(m.idx.get(), nullptr, 0, b, 1, 1, &err));
    EXPECT_EQ(err, HNV_E_TRACK_POINTER);
    EXPECT_FALSE(hnv_add_sample_sound(m.idx.get(), m.track, 0, nullptr, 1, 1, &err));
    EXPECT_EQ(err, HNV_E_SAMPLE_POINTER);
    // The track's entry limit is 2: two time-to-sample entries fit, a third
    // is refused.
    ASSERT_TRUE(hnv_add_sample_sound(m.idx.get(), m.track, 0, b, 1, 1, &err));
    ASSERT_TRUE(hnv_add_sample_sound(m.idx.get(), m.track, 0, b, 1, 1, &err));
    EXPECT_FALSE(hnv_add_sample_sound(m.idx.get(), m.track, 0, b, 1, 1, &err));
    EXPECT_EQ(err, HNV_E_TRACK_CAPACITY);
}

}  // namespace
