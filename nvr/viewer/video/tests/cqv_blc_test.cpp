// The tiles' backlight filter: what each change rebuilds, output memory that only grows,
// failures that leave the pixels alone, the result against the library run directly, and
// the level records taken from the settings file's parameter sets.
#include "nvr/viewer/video/decode/cqv_blc.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform/testing/temp_dir.h"

namespace {

// The values are enabled, g0, g1, ccpn, ccpd, min_gain and max_gain, in that order. The filter
// must accept this level as it stands, since the failure cases below each spoil one part of a good
// call.
constexpr CQVBLCLevel kLow{1, 1000, 2500, 130, 256, 0, 10000};

// Bytes in a row of 24-bit pixels, rounded up to a multiple of 4: width 320 gives 960 and stays,
// width 322 gives 966 and becomes 968.
size_t Stride(int w) { return (size_t(w) * 3 + 3) & ~size_t(3); }

// Each byte falls in 10 to 59, row padding included, and a fixed seed repeats the same picture on
// each run.
std::vector<uint8_t> DarkPicture(int w, int h, uint32_t seed) {
    std::vector<uint8_t> p(Stride(w) * size_t(h));
    std::mt19937 rng(seed);
    for (auto& b : p) b = uint8_t(10 + rng() % 50);
    return p;
}

TEST(CqvBlc, RebuildsOnlyWhatChanged) {
    CQVBLC filter;
    CQVBLCLevel stronger = kLow;
    stronger.g1 = 3500;
    // Copied from stronger, not kLow, so that the range step differs from the step before it in
    // ccpn alone.
    CQVBLCLevel wider = stronger;
    wider.ccpn = 200;
    struct Step {
        const char* what;
        int w, h;
        CQVBLCLevel level;
        std::array<int32_t, 3> rebuilt;  // contexts, ranges, tables
        size_t capacity;
    };
    // The order matters, because each row's counts are relative to the row before it. Capacity
    // follows the largest picture so far: 322 x 240 needs 968 * 240 = 232320 bytes, yet the 1920 *
    // 480 = 921600 from the larger size stays.
    const Step steps[] = {
        {"first picture", 320, 240, kLow, {1, 1, 1}, Stride(320) * 240},
        {"same parameters", 320, 240, kLow, {0, 0, 0}, Stride(320) * 240},
        {"strength", 320, 240, stronger, {0, 0, 1}, Stride(320) * 240},
        {"range", 320, 240, wider, {0, 1, 1}, Stride(320) * 240},
        {"larger size", 640, 480, wider, {1, 1, 1}, Stride(640) * 480},
        {"smaller size", 322, 240, wider, {1, 1, 1}, Stride(640) * 480},
        {"same again", 322, 240, wider, {0, 0, 0}, Stride(640) * 480},
    };
    // The counters are running totals, so each step is judged by its difference from this
    // snapshot.
    CQVBLC::RebuildCounts before = filter.rebuild_counts();
    uint32_t seed = 1;
    for (const Step& s : steps) {
        std::vector<uint8_t> pic = DarkPicture(s.w, s.h, seed++);
        const std::vector<uint8_t> original = pic;
        ASSERT_TRUE(filter.Process(s.w, s.h, pic.data(), s.level)) << s.what;
        // Without this, a call that returned true and did nothing would pass.
        EXPECT_NE(pic, original) << s.what;
        const CQVBLC::RebuildCounts now = filter.rebuild_counts();
        EXPECT_EQ((std::array<int32_t, 3>{now.contexts - before.contexts, now.ranges - before.ranges,
                                          now.tables - before.tables}),
                  s.rebuilt)
            << s.what;
        EXPECT_EQ(filter.output_capacity(), s.capacity) << s.what;
        before = now;
    }
}

TEST(CqvBlc, GivesTheLibrarysPictureForAnOddWidth) {
    // A row here is 966 bytes of pixels and 2 of padding, so a mistake in the row length shifts
    // the picture; at width 320 there is no padding to reveal it.
    const int w = 322, h = 241;
    std::vector<uint8_t> pic = DarkPicture(w, h, 9);
    std::vector<uint8_t> direct = pic;
    CQVBLC filter;
    ASSERT_TRUE(filter.Process(w, h, pic.data(), kLow));

    const BLC_ImageDesc d{w, h, 0, 0, 0, 0, BLC_KIND_WHOLE, BLC_LAYOUT_BGR, 8};
    BLC_Context* c = blc_Create(&d, nullptr, 0);
    ASSERT_NE(c, nullptr);
    const BLC_Range range{uint16_t(kLow.ccpn), uint16_t(kLow.ccpd), uint32_t(kLow.max_gain), 0};
    BLC_Buffer buf{direct.data(), 0, BLC_BUFFER_MEMORY};
    EXPECT_EQ(blc_SetRange(c, &range), BLC_OK);
    EXPECT_EQ(blc_SetStrength(c, uint32_t(kLow.g0), uint32_t(kLow.g1), 8), BLC_OK);
    EXPECT_EQ(blc_Analyze(c, &buf, &d, nullptr, 0), BLC_OK);
    // Source and destination are the same buffer, so direct ends up holding the result, as pic
    // does after Process.
    EXPECT_EQ(blc_Apply(c, &buf, &buf, &d, nullptr, 0), BLC_OK);
    EXPECT_EQ(blc_Free(c), BLC_OK);
    EXPECT_EQ(pic, direct);
}

TEST(CqvBlc, FailuresLeaveThePixels) {
    struct Case {
        const char* what;
        int w, h;
        CQVBLCLevel level;
    };
    // Changes a copy of kLow, so each bad level has just one field out of place.
    auto with = [](auto change) {
        CQVBLCLevel l = kLow;
        change(l);
        return l;
    };
    const Case cases[] = {
        {"max gain 70000", 320, 240, with([](auto& l) { l.max_gain = 70000; })},
        {"ccpn above ccpd", 320, 240, with([](auto& l) { l.ccpn = 300; })},
        {"ccpd 0", 320, 240, with([](auto& l) { l.ccpd = 0; })},
        {"strength 0", 320, 240, with([](auto& l) { l.g1 = 0; })},
        {"negative strength", 320, 240, with([](auto& l) { l.g0 = -1000; })},
        {"width 63", 63, 240, kLow},
        {"height 801", 320, 801, kLow},
    };
    // Shared by all the cases, so a refusal that left bad state behind would show in the good call
    // after it.
    CQVBLC filter;
    for (const Case& k : cases) {
        std::vector<uint8_t> pic = DarkPicture(k.w, k.h, 3);
        const std::vector<uint8_t> original = pic;
        EXPECT_FALSE(filter.Process(k.w, k.h, pic.data(), k.level)) << k.what;
        EXPECT_EQ(pic, original) << k.what;
        // A good level works again at once.
        std::vector<uint8_t> good = DarkPicture(320, 240, 4);
        const std::vector<uint8_t> good_before = good;
        EXPECT_TRUE(filter.Process(320, 240, good.data(), kLow)) << "after " << k.what;
        EXPECT_NE(good, good_before);
    }
    // A huge size takes no memory.
    std::vector<uint8_t> small(16);
    // The picture would need 300000 * 100000 bytes while the buffer holds 16, so the refusal must
    // come before any pixel is touched.
    EXPECT_FALSE(filter.Process(100000, 100000, small.data(), kLow));
    // The bound is the largest accepted picture, 230400 bytes. The refused 320 x 801 would have
    // needed 768960, so it must not have grown the memory either.
    EXPECT_LE(filter.output_capacity(), Stride(320) * 240);
}

TEST(CqvBlc, LevelRecordsComeFromTheSetOfTheCameraType) {
    platform::testing::TempDir dir("blc-settings");
    ASSERT_TRUE(dir.ok());
    const std::string ini = dir.file("operatorconsole.ini");
    // A user's edit of the type-11 set.
    std::ofstream(ini, std::ios::binary) << "[BLC_KX-300]\r\nMed_g1=3333\r\nHigh_max_gain=70000\r\n";
    // The temporary stream above is closed at the end of its own statement, so the edit is on disk
    // before this constructor runs.
    nvr_ClientSettings settings(ini, {});

    struct Case {
        int32_t level;
        uint32_t type;
        CQVBLCLevel want;
    };
    // Med keys belong to level 2 and High keys to level 3. Keys absent from the file keep their
    // defaults: type 11 at level 3 takes the edited max_gain but still has g1 3500. Levels 0 and 5
    // lie outside the range and give an empty record.
    const Case cases[] = {
        {2, 11, {1, 1000, 3333, 160, 256, 0, 0}},     // the edit reaches a type-11 camera
        {2, 15, {1, 1000, 3000, 160, 256, 0, 0}},     // the 2008 set
        {2, 4, {1, 1000, 3000, 160, 256, 0, 10000}},  // the general set
        {1, 0, {1, 1000, 2500, 130, 256, 0, 10000}},
        {4, 15, {1, 1000, 4000, 256, 256, 0, 0}},
        {3, 11, {1, 1000, 3500, 200, 256, 0, 70000}},
        {0, 11, {}},
        {5, 11, {}},
    };
    for (const Case& k : cases) {
        const CQVBLCLevel got = BlcLevelFromSettings(settings, k.level, k.type);
        EXPECT_EQ((std::array<int32_t, 7>{got.enabled, got.g0, got.g1, got.ccpn, got.ccpd, got.min_gain, got.max_gain}),
                  (std::array<int32_t, 7>{k.want.enabled, k.want.g0, k.want.g1, k.want.ccpn, k.want.ccpd,
                                          k.want.min_gain, k.want.max_gain}))
            << "level " << k.level << " type " << k.type;
    }
    // The 70000 cap switches that level off; the level below it compensates.
    CQVBLC filter;
    std::vector<uint8_t> pic = DarkPicture(320, 240, 5);
    const std::vector<uint8_t> original = pic;
    EXPECT_FALSE(filter.Process(320, 240, pic.data(), BlcLevelFromSettings(settings, 3, 11)));
    EXPECT_EQ(pic, original);
    // Uses the same filter and the still unchanged picture. This level has max_gain 0, which is
    // accepted, whereas 70000 is refused.
    EXPECT_TRUE(filter.Process(320, 240, pic.data(), BlcLevelFromSettings(settings, 2, 11)));
    EXPECT_NE(pic, original);
}

}  // namespace
