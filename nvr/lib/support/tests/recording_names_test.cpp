// Recording file names: what the recording engine builds parses back to the
// same camera and times, and malformed names are refused.
#include <gtest/gtest.h>

#include "nvr/lib/support/recording_names.h"

namespace {

// 2008-01-01 12:00:00 UTC and 13:00:00.
constexpr int64_t kNoon = 1199188800;
// Appears in names as 16 lowercase hex digits, "c0a800010000002a".
constexpr uint64_t kCamera = 0xc0a800010000002aull;

// Takes year, day and milliseconds by name, so the order of the struct's fields does not matter
// here. The day counts from 0, so at(2008, 0, ...) is 1 January.
NvrTime at(int year, int day, int ms) {
    NvrTime t;
    t.year = int16_t(year);
    t.day = int16_t(day);
    t.ms = ms;
    return t;
}

// A stem is the camera id followed by the UTC start, and a final stem adds the end: kNoon + 3600
// gives "20080101_130000". The kind chooses prefix and extension. Audio is the irregular one, with
// STANDBY_AUDIO while recording but SOUNDPORT in the final name, and only Media uses ".avi".
TEST(RecordingNames, BuiltNamesHaveTheRecordedForm) {
    const std::string stem = rn_standby_stem(kCamera, kNoon);
    EXPECT_EQ(stem, "c0a800010000002a_20080101_120000");
    // The folder is put in front exactly as given, so it has to bring its own trailing separator.
    EXPECT_EQ(rn_standby_name(RnKind::Media, "D:\\Pelorin-DAZ\\videofiles\\", stem),
              "D:\\Pelorin-DAZ\\videofiles\\NVR_STANDBY_MEDIA_c0a800010000002a_20080101_120000.avi");
    EXPECT_EQ(rn_standby_name(RnKind::Audio, "", stem), "NVR_STANDBY_AUDIO_c0a800010000002a_20080101_120000.mov");
    const std::string fin = rn_final_stem(kCamera, kNoon, kNoon + 3600);
    EXPECT_EQ(fin, "c0a800010000002a_20080101_120000_20080101_130000");
    EXPECT_EQ(rn_final_name(RnKind::Index, "", fin), "NVR_INDEX_" + fin + ".mov");
    EXPECT_EQ(rn_final_name(RnKind::Mpeg4, "", fin), "NVR_MPEG4_" + fin + ".mov");
    EXPECT_EQ(rn_final_name(RnKind::Audio, "", fin), "SOUNDPORT_" + fin + ".mov");
    EXPECT_EQ(rn_final_name(RnKind::Media, "", fin), "NVR_MEDIA_" + fin + ".avi");
}

// Guards the agreement between builders and parser: a prefix or extension changed on one side only
// fails here for the kind concerned.
TEST(RecordingNames, EveryBuiltNameParsesBack) {
    for (RnKind kind : {RnKind::Media, RnKind::Index, RnKind::Mpeg4, RnKind::Audio}) {
        // The same object takes both parses, so the second one must also replace the standby flag
        // and the zero end left by the first.
        RnName n;
        ASSERT_TRUE(rn_parse(rn_standby_name(kind, "", rn_standby_stem(kCamera, kNoon)), n));
        EXPECT_EQ(n.kind, kind);
        EXPECT_TRUE(n.standby);
        EXPECT_EQ(n.camera_id, "c0a800010000002a");
        EXPECT_EQ(n.start, at(2008, 0, 12 * 3600000));
        // A standby name carries no end time, which the parser reports as a zero time.
        EXPECT_TRUE(UT_nvrtime_is_zero(n.end));
        // One day and one second after noon on 1 January is 2 January 12:00:01, hence day 1 and
        // 43201000 ms below.
        ASSERT_TRUE(rn_parse(rn_final_name(kind, "", rn_final_stem(kCamera, kNoon, kNoon + 86400 + 1)), n));
        EXPECT_EQ(n.kind, kind);
        EXPECT_FALSE(n.standby);
        EXPECT_EQ(n.start, at(2008, 0, 12 * 3600000));
        EXPECT_EQ(n.end, at(2008, 1, 12 * 3600000 + 1000));
    }
}

// 23:59:59.123 is 86399 * 1000 + 123 = 86399123 ms. In the leap year 2008, 1 March is day 31 + 29
// = 60.
TEST(RecordingNames, ParsingAcceptsMillisecondsAndAnyCase) {
    RnName n;
    ASSERT_TRUE(rn_parse("nvr_index_0000000000000001_20080229_235959123_20080301_000000.MOV", n));
    EXPECT_EQ(n.start, at(2008, 59, 86399123));
    EXPECT_EQ(n.end, at(2008, 60, 0));
    EXPECT_EQ(n.camera_id, "0000000000000001");
}

// A final name needs an id of acceptable length and two real calendar times, while a standby name
// needs one complete time and nothing but the extension after it.
TEST(RecordingNames, MalformedNamesAreRefused) {
    const char* bad[] = {
        "NVR_EVENT_0000000000000001_20080101_120000.evt",
        "NVR_INDEX_0000000000000001_20080101_120000.mov",                    // no end
        "NVR_INDEX__20080101_120000_20080101_130000.mov",                    // empty id
        "NVR_INDEX_00000000000000000001_20080101_120000_20080101_130000.mov",  // id of 20
        "NVR_INDEX_0000000000000001_20080230_120000_20080301_130000.mov",    // 30 February
        "NVR_INDEX_0000000000000001_20080101_240000_20080101_130000.mov",
        "NVR_STANDBY_INDEX_0000000000000001_20080101_120000_x.mov",
        "NVR_STANDBY_INDEX_0000000000000001_2008.mov",
        "NVR_STANDBY_INDEX_0000000000000001",
        "",
    };
    for (const char* name : bad) {
        RnName n;
        EXPECT_FALSE(rn_parse(name, n)) << name;
    }
}

// The standby test looks at the last path component, with either kind of slash and in any case, so
// the folder "/nvr_standby/" does not make a final name a standby one.
TEST(RecordingNames, StandbyTestAndSiblings) {
    EXPECT_TRUE(rn_is_standby("/x/y/NVR_STANDBY_INDEX_1_20080101_120000.mov"));
    EXPECT_TRUE(rn_is_standby("D:\\v\\standby_1"));
    EXPECT_FALSE(rn_is_standby("/x/NVR_INDEX_1_20080101_120000_20080101_130000.mov"));
    EXPECT_FALSE(rn_is_standby("/nvr_standby/NVR_INDEX_1"));
    EXPECT_EQ(rn_sibling("/v/NVR_STANDBY_INDEX_ab_20080101_120000.mov", RnKind::Mpeg4),
              "/v/NVR_STANDBY_MPEG4_ab_20080101_120000.mov");
    // The sibling is written in the regular form even when the source is lowercase and lacks an
    // extension.
    EXPECT_EQ(rn_sibling("/v/nvr_standby_index_ab_20080101_120000", RnKind::Audio),
              "/v/NVR_STANDBY_AUDIO_ab_20080101_120000.mov");
    // The parts "1" and "2" are not real times, so a sibling is made by exchanging prefix and
    // extension without checking what lies between.
    EXPECT_EQ(rn_sibling("/v/NVR_INDEX_ab_1_2.mov", RnKind::Mpeg4), "/v/NVR_MPEG4_ab_1_2.mov");
    EXPECT_EQ(rn_sibling("/v/NVR_INDEX_ab_1_2.mov", RnKind::Audio), "/v/SOUNDPORT_ab_1_2.mov");
    EXPECT_EQ(rn_sibling("/v/NVR_INDEX_ab_1_2.mov", RnKind::Media), "/v/NVR_MEDIA_ab_1_2.avi");
    // A name without a known prefix has no sibling and gives an empty string.
    EXPECT_EQ(rn_sibling("/v/other.mov", RnKind::Mpeg4), "");
}

}  // namespace
