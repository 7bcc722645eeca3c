// The settings file's values and lists, where the file is looked for, and
// the language file's check string.
#include "tools/netprimer/core/npr_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "tools/netprimer/core/npr_strings.h"

namespace netprimer {
namespace {

using platform::testing::ScopedEnv;
using platform::testing::TempDir;

// Puts `body` under the program's own section with the line ends of a Windows file. Tests that
// need another section call FromText themselves.
Settings Ini(const std::string& body) { return Settings::FromText("[NetPrimer]\r\n" + body); }

// The value must be exactly YES in capitals, while section and key names are matched without
// regard to case.
TEST(Settings, LogSwitchMaskAndRouter) {
    EXPECT_TRUE(Ini("logenable=YES\r\n").LogEnabled());
    EXPECT_FALSE(Ini("logenable=yes\r\n").LogEnabled());
    EXPECT_FALSE(Ini("").LogEnabled());
    EXPECT_TRUE(Settings::FromText("[netprimer]\nLOGENABLE=YES\n").LogEnabled()) << "names ignore case";

    const std::pair<const char*, std::optional<std::string>> masks[] = {
        {"", std::nullopt},
        {"subnetmask=\r\n", std::nullopt},
        {"subnetmask=255.255.255.0\r\n", "255.255.255.0"},
        {"subnetmask=255.255.254.0\r\n", "255.255.254.0"},
        {"subnetmask=0.0.0.0\r\n", "0.0.0.0"},
        {"subnetmask=255.255.0.255\r\n", "0.0.0.0"},
        {"subnetmask=255.255.255.255\r\n", "0.0.0.0"},
        {"subnetmask=255.255.255.1\r\n", "0.0.0.0"},
        {"subnetmask=1.2a.3.4\r\n", "0.0.0.0"},
        {"subnetmask=255.255.255\r\n", "0.0.0.0"},
    };
    for (const auto& [body, mask] : masks) EXPECT_EQ(Ini(body).ReadIniSubnetMask(), mask) << body;
    const std::pair<const char*, std::optional<std::string>> routers[] = {
        {"", std::nullopt},
        {"router=\r\n", std::nullopt},
        {"router=192.168.1.1\r\n", "192.168.1.1"},
        {"router=255.255.255.255\r\n", "0.0.0.0"},
        {"router=gateway\r\n", "0.0.0.0"},
    };
    for (const auto& [body, router] : routers) EXPECT_EQ(Ini(body).ReadIniRouter(), router) << body;
}

TEST(Settings, DottedQuadsAndContiguousMasks) {
    const struct {
        const char* text;
        // `quad` is about the form alone, four numbers with nothing after them. `contiguous` also
        // wants no one bit after a zero bit: 128 is 10000000 and passes, 3 is 00000011 and does
        // not.
        bool quad, contiguous;
    } cases[] = {
        {"255.255.255.0", true, true}, {"255.255.128.0", true, true}, {"0.0.0.0", true, true},
        {"255.255.255.255", true, true}, {"255.255.0.255", true, false}, {"255.0.255.0", true, false},
        {"255.255.255.3", true, false}, {"1.2a.3.4", false, false}, {"1.2.3.4.", false, false},
        {"1234.1.1.1", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDottedQuad(c.text), c.quad) << c.text;
        EXPECT_EQ(IsContiguousMask(c.text), c.contiguous) << c.text;
    }
}

TEST(Settings, TimeZoneListItsDefaultAndTheRememberedValue) {
    const Settings none;
    // Passed in and possibly changed by LoadTimeZoneList, so each part below that needs a clean
    // start resets it.
    std::optional<int32_t> remembered;
    TimeZoneList zones = LoadTimeZoneList(none, remembered, -60);
    ASSERT_EQ(zones.entries.size(), 28u);
    // Values are minutes to add to local time to get GMT, so GMT-12:00 is 720 and places east of
    // GMT are negative.
    EXPECT_EQ(zones.entries[0].value, 720);
    EXPECT_EQ(zones.entries[0].text, "(GMT-12:00) Eniwetok, Kwajalein");
    EXPECT_EQ(zones.entries[24].value, -540);
    EXPECT_EQ(zones.entries[zones.selected].value, -60) << "the PC's bias";
    // A choice that merely follows the PC's bias is not stored as the remembered one.
    EXPECT_FALSE(remembered);

    // The file's "timezone" comes before the PC's bias, the remembered one before both.
    const Settings file = Ini("timezone=-540\r\n");
    EXPECT_EQ(LoadTimeZoneList(file, remembered, -60).entries[LoadTimeZoneList(file, remembered, -60).selected].value,
              -540);
    remembered = 300;
    zones = LoadTimeZoneList(file, remembered, -60);
    EXPECT_EQ(zones.entries[zones.selected].value, 300);

    // A value no entry has selects the first, which becomes the remembered one.
    remembered.reset();
    // No entry has the value 7, so the first is selected. Unlike a match on the PC's bias, this
    // fallback also writes its value, 720, into `remembered`.
    zones = LoadTimeZoneList(Ini("timezone=7\r\n"), remembered, 0);
    EXPECT_EQ(zones.selected, 0u);
    EXPECT_EQ(remembered, 720);

    // The file's own list; entries without "|" are skipped; it ends at the first gap.
    remembered.reset();
    // Entry 002 has no "|" and is passed over without ending the list. The missing 004 does end
    // it, so 005 is not reached. `selected` counts the entries kept, not the numbers in the file:
    // London is 003 there but index 1 here.
    zones = LoadTimeZoneList(Settings::FromText("[TimeZone]\n001=-60|Berlin\n002=Nowhere\n003=0|London\n"
                                                "005=300|Never read\n[NetPrimer]\ntimezone=0\n"),
                             remembered, -60);
    ASSERT_EQ(zones.entries.size(), 2u);
    EXPECT_EQ(zones.entries[1].text, "London");
    EXPECT_EQ(zones.selected, 1u);
    // Without "001" the built-in list stands.
    EXPECT_EQ(LoadTimeZoneList(Settings::FromText("[TimeZone]\n002=0|x\n"), remembered, 0).entries.size(), 28u);
}

TEST(Settings, VideoSignalListAndItsDefault) {
    const Settings none;
    // The camera's value counts from 1 and `selected` from 0, so 2 selects index 1, PAL.
    VideoSignalList v = LoadVideoSignalList(none, 2);
    EXPECT_EQ(v.entries, (std::vector<std::string>{"NTSC", "PAL"}));
    EXPECT_EQ(v.selected, 1u);
    EXPECT_EQ(LoadVideoSignalList(none, 0).selected, 0u) << "0 counts as 1";
    EXPECT_EQ(LoadVideoSignalList(none, 9).selected, 0u) << "outside the list: 1";
    // A negative value means there is nothing to select. This differs from 0 or 9, which fall back
    // to the first entry.
    EXPECT_FALSE(LoadVideoSignalList(none, -1).selected) << "no video signal setting";
    EXPECT_EQ(LoadVideoSignalList(Ini("videosignal=2\r\n"), 1).selected, 1u) << "the file before the camera";
    // The file's list is longer than the built-in one, so 3 is now within range and is not
    // replaced by 1.
    v = LoadVideoSignalList(Settings::FromText("[VideoSignal]\n001=NTSC\n002=PAL\n003=SECAM\n"), 3);
    EXPECT_EQ(v.entries.size(), 3u);
    EXPECT_EQ(v.selected, 2u);
}

TEST(Settings, BesideTheProgramElseTheConfigFolder) {
    TempDir dir;
    const auto program = dir.path() / "bin" / "NetPrimer";
    std::filesystem::create_directories(program.parent_path());
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
    // Neither place holds a file yet, and the config path is returned all the same. The caller
    // learns from exists() whether there is one.
    EXPECT_EQ(FindSettingsFile(program), dir.path() / "config" / "halvi" / "NetPrimer.INI");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // Load reads it.
    std::ofstream(dir.path() / "bin" / "NetPrimer.INI") << "[NetPrimer]\nlogenable=YES\n";
    EXPECT_EQ(FindSettingsFile(program), dir.path() / "bin" / "NetPrimer.INI");
    const Settings s = Settings::Load(FindSettingsFile(program));
    EXPECT_TRUE(s.exists());
    EXPECT_TRUE(s.LogEnabled());
    // A missing file is no error: Load returns settings that report false from exists().
    EXPECT_FALSE(Settings::Load(dir.path() / "missing.INI").exists());
}

TEST(Strings, LanguageFileOnlyWithTheWholeCheckString) {
    TempDir dir;
    // The language number appears in the file name in hex, 0x411 giving NetPrimer411.txt. Each
    // call replaces the whole content, so no check string is left over from the step before.
    const auto write = [&](const std::string& body) { std::ofstream(dir.path() / "NetPrimer411.txt") << body; };
    // Taken before a file is loaded, because LoadLanguageFile changes the table that Strings()
    // gives to everyone.
    const std::string english = Strings().get(kStrPortInUse);
    EXPECT_FALSE(LoadLanguageFile(dir.path(), 0x411)) << "no file: no refusal";
    write("4000=TQ004NETPRIMERTOOL\n2008=Port taken\n");
    // The return value reports a refusal: true for a file that was turned down, false both when it
    // was taken over and when there is none.
    EXPECT_FALSE(LoadLanguageFile(dir.path(), 0x411));
    EXPECT_EQ(Strings().get(kStrPortInUse), "Port taken");
    write("4000=TQ004NETPRIMERTOOLX\n2008=Port taken\n");  // same first character
    EXPECT_TRUE(LoadLanguageFile(dir.path(), 0x411));
    // The previous file had put "Port taken" here. A refused file must bring the English text back
    // and not leave the earlier language in place.
    EXPECT_EQ(Strings().get(kStrPortInUse), english);
    // A file with no check string at all is refused in the same way as one with a wrong one.
    write("2008=Port taken\n");
    EXPECT_TRUE(LoadLanguageFile(dir.path(), 0x411));
    EXPECT_EQ(Strings().get(kStrPortInUse), english);
    EXPECT_FALSE(LoadLanguageFile(dir.path(), 1033)) << "English needs no file";
    EXPECT_EQ(FormatMessage(kStrAddressInUse, "198.51.100.9"),
              "The IP address[198.51.100.9] is already in use. Please enter another address.");
}

}  // namespace
}  // namespace netprimer
