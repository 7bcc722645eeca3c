// Viewer helpers: the data folder, path folders, text conversions, the viewer's strings, local
// time, rounding.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <limits>
#include <optional>

#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/foundation/tests/log_capture.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/scoped_time_zone.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using platform::testing::ScopedEnv;

// Keeps the nine permission bits of the mode. When stat fails the answer is 0, so a path that was
// not created fails the comparisons with 0700 and 0755.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

TEST(ViewerHelpers, DataFolderFromTheEnvironmentCreatedPrivate) {
    platform::testing::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string t = tmp.path().string();
    // Made beforehand with mode 0755, so that the check at the end can tell a folder left as it
    // was from one newly created with 0700.
    std::filesystem::create_directories(tmp.path() / "shared");
    std::filesystem::permissions(tmp.path() / "shared", std::filesystem::perms(0755));
    // A regular file standing where a folder is needed: "/file/below" cannot be created beneath
    // it, which gives the row that wants "".
    std::ofstream(tmp.path() / "file") << "x";
    using Var = std::optional<std::string>;  // nothing: unset
    // The first variable wins over the second, and an empty value counts as unset, as in the third
    // row. A relative XDG path is passed over for the one under HOME. Only the XDG and HOME
    // results get "halvi/pelorin/" added, and a trailing slash is not doubled.
    struct Case {
        Var viewer_root;
        Var xdg;
        std::string want;  // "": none to be had
    } cases[] = {
        {t + "/root/a", t + "/xdg", t + "/root/a/"},
        {t + "/slash/", {}, t + "/slash/"},
        {"", t + "/xdg", t + "/xdg/halvi/pelorin/"},
        {{}, "relative/ignored", t + "/home/.local/share/halvi/pelorin/"},
        {t + "/shared", {}, t + "/shared/"},
        {t + "/file/below", {}, ""},
    };
    // HOME points into the temporary folder, so the fallback row does not touch the home folder of
    // whoever runs the test.
    const std::string home_dir = t + "/home";
    ScopedEnv home("HOME", home_dir.c_str());
    for (const Case& c : cases) {
        ScopedEnv root("HALVI_VIEWER_ROOT", c.viewer_root ? c.viewer_root->c_str() : nullptr);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg ? c.xdg->c_str() : nullptr);
        const std::string got = GetViewerDataFolder();
        EXPECT_EQ(got, c.want) << c.viewer_root.value_or("-");
        if (!c.want.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(got));
        }
    }
    EXPECT_EQ(mode_of(tmp.path() / "root"), 0700u);  // parents too
    EXPECT_EQ(mode_of(tmp.path() / "root" / "a"), 0700u);
    EXPECT_EQ(mode_of(tmp.path() / "shared"), 0755u);  // an existing folder keeps its mode
}

TEST(ViewerHelpers, PathFolderEndsAtTheLastSeparator) {
    // Slash, backslash and colon all count as separators, whichever comes last, and the result
    // includes it. In "a/b\c:d" the last one is the colon at index 5, so the folder is the first
    // six characters. Without a separator the folder is empty.
    struct Case {
        std::u16string path, folder;
    } cases[] = {
        {u"C:\\a\\b.ini", u"C:\\a\\"}, {u"b.ini", u""},          {u"/opt/tools/", u"/opt/tools/"},
        {u"/opt/x/y.cui", u"/opt/x/"}, {u"C:b.ini", u"C:"},     {u"a/b\\c:d", u"a/b\\c:"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetPathFolder(c.path), c.folder);
        // The same rows go through the narrow overload; the paths are ASCII, so both forms have
        // the same length and split at the same index.
        EXPECT_EQ(GetPathFolder(ToNarrowStringFromStd(c.path)), ToNarrowStringFromStd(c.folder));
    }
}

TEST(ViewerHelpers, TextConversionsAreLenientUtf8) {
    EXPECT_EQ(ToWideString("Kamera \xC3\xA9\xE6\x97\xA5"), u"Kamera \u00E9\u65E5");
    // The byte FF cannot occur in UTF-8. It becomes one U+FFFD and the text after it survives.
    EXPECT_EQ(ToWideString("bad \xFF byte"), u"bad \uFFFD byte");
    EXPECT_EQ(ToWideString(nullptr), u"");
    // The explicit length 3 keeps the embedded NUL; a conversion that went by C string rules would
    // stop after "a".
    EXPECT_EQ(ToWideStringFromStd(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
    // U+1F600 is two UTF-16 units, D83D and DE00, which have to be joined into the one four-byte
    // sequence F0 9F 98 80.
    EXPECT_EQ(ToNarrowString(u"\u65E5\U0001F600"), "\xE6\x97\xA5\xF0\x9F\x98\x80");
    EXPECT_EQ(ToNarrowStringFromStd(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");  // lone surrogate
    EXPECT_EQ(ToNarrowString(nullptr), "");
}

TEST(ViewerHelpers, SecondsBecomeLocalCalendarTime) {
    // In a POSIX zone string the sign is reversed: "JST-9" is nine hours ahead of UTC. It has no
    // daylight saving, so the expected hours hold on a machine in any zone.
    std::optional<platform::testing::ScopedTimeZone> tz(std::in_place, "JST-9");
    platform::clock::SystemTime t;
    ASSERT_TRUE(UnixTimeToLocalSystemTime(0, t));
    // The third field is the day of the week, counted from Sunday as 0; 1 January 1970 was a
    // Thursday, hence 4.
    EXPECT_EQ(t, (platform::clock::SystemTime{1970, 1, 4, 1, 9, 0, 0, 0}));
    ASSERT_TRUE(UnixTimeToLocalSystemTime(std::numeric_limits<int32_t>::min(), t));
    // The smallest 32-bit time is 1901-12-13 20:45:52 UTC; nine hours more carry it into Saturday
    // the 14th at 05:45:52.
    EXPECT_EQ(t, (platform::clock::SystemTime{1901, 12, 6, 14, 5, 45, 52, 0}));
    ASSERT_TRUE(TimeToLocalSystemTime(4'102'444'800, t));  // 2100-01-01 00:00 UTC, past 32 bits
    EXPECT_EQ(t, (platform::clock::SystemTime{2100, 1, 5, 1, 9, 0, 0, 0}));
    // A time that cannot be converted must leave the output as it was, so the last good value is
    // kept for comparison.
    const platform::clock::SystemTime before = t;
    EXPECT_FALSE(TimeToLocalSystemTime(std::numeric_limits<int64_t>::max(), t));
    EXPECT_EQ(t, before);
    tz.reset();
}

TEST(ViewerHelpers, RoundToDecimalsRoundsNearHalvesUp) {
    // A value up to about 0.00001 below a half still rounds up, and that margin applies to the
    // value before scaling. 2.4999901 is 0.0000099 short of 2.5 and gives 3, while 2.4999899 is
    // 0.0000101 short and gives 2; the rows around 0.05 show the same margin with one decimal.
    // Halves go towards positive infinity, so -1.5 gives -1.
    struct Case {
        double value;
        int n;
        double want;
    } cases[] = {
        {2.344999, 2, 2.35}, {2.3449, 2, 2.34}, {2.5, 0, 3.0},  {2.49, 0, 2.0},
        {-1.5, 0, -1.0},     {1.23456, 4, 1.2346}, {7.6, -1, 8.0},  // a negative n counts as 0
        {2.4999901, 0, 3.0}, {2.4999899, 0, 2.0}, {0.0499901, 1, 0.1}, {0.0499899, 1, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(RoundToDecimals(c.value, c.n), c.want) << c.value << " " << c.n;
}

// A string the installed table has comes from there; one it lacks (or gives empty) is the
// built-in English text.
TEST(ViewerHelpers, ViewerStringsComeFromTheTableElseTheEnglishText) {
    EXPECT_EQ(GetViewerString(142, u"Camera Control - %s"), u"Camera Control - %s");  // no table installed
    platform::ui::RecordingUiServices ui;
    platform::testing::ScopedUiServices scope(ui);
    ui.set_string(142, u"Kamerasteuerung - %s");
    ui.set_string(240, u"");
    EXPECT_EQ(GetViewerString(142, u"Camera Control - %s"), u"Kamerasteuerung - %s");
    EXPECT_EQ(GetViewerString(240, u"auto"), u"auto");
    EXPECT_EQ(GetViewerString(187, u"1/%dsec"), u"1/%dsec");
    // With neither a table entry nor an English text the result is an empty string.
    EXPECT_EQ(GetViewerString(187, nullptr), u"");
}
