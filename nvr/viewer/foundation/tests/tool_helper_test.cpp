// Tool launch helpers on a temporary machine registry, and the "-pwh" password form.
#include "nvr/viewer/foundation/nvr_tool_helper.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "nvr/viewer/foundation/nvr_registry.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"

using platform::registry::Key;
using platform::registry::Root;
using platform::registry::Value;

namespace {

// The fixture gives each of its tests a temporary directory as the machine registry by pointing
// HALVI_REGISTRY at it. A test writes values through set() or tools(), then builds a helper for a
// wanted major and minor and compares the path it answers. The values must be written before the
// helper is built and asked. The password test at the end touches no registry and so does without
// the fixture.
class ToolHelperTest : public platform::testing::TempDirTest {
  protected:
    // The base runs first because tmp_ must have its directory before the path goes into the
    // environment.
    void SetUp() override {
        platform::testing::TempDirTest::SetUp();
        ::setenv("HALVI_REGISTRY", tmp_.path().c_str(), 1);
    }
    // The variable belongs to the whole process, so it is removed here or later tests would still
    // see this directory.
    void TearDown() override {
        ::unsetenv("HALVI_REGISTRY");
        platform::testing::TempDirTest::TearDown();
    }
    void set(const char16_t* key_path, const char* name, const Value& v) {
        Key key;
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on
        // without the value.
        ASSERT_FALSE(Key::create(Root::machine(), platform::text::utf16_to_utf8(key_path), key));
        ASSERT_FALSE(key.set(name, v));
    }
    void tools(const char* dest, const char* version) {
        set(kPelorinToolsKey, "DestPath", Value::sz(dest));
        set(kPelorinToolsKey, "Version", Value::sz(version));
    }
};

std::string path_of(const NVR_PelorinToolHelper& h) { return platform::text::utf16_to_utf8(h.GetToolPath()); }

}  // namespace

TEST_F(ToolHelperTest, NoToolSetNoPath) {
    // 2 and 2008 are looked up under different keys, so both are tried against the empty registry.
    for (int major : {2, 2008}) {
        NVR_AdminViewerHelper admin(major, 0);
        EXPECT_FALSE(admin.IsToolFound());
        EXPECT_EQ(path_of(admin), "");
        NVR_MotionToolHelper motion(major, 0);
        EXPECT_FALSE(motion.IsToolFound());
    }
}

TEST_F(ToolHelperTest, InstalledVersionMustReachTheWantedMajorAndMinor) {
    struct Case {
        const char* version;
        int major, minor;
        const char* admin;  // "" : not found
        const char* motion;
    } cases[] = {
        {"2.0", 2, 0, "/opt/tools/SuiteLauncher/2.0/kxalv", "/opt/tools/SuiteLauncher/2.0/MotionSetup20"},
        {"2.7", 2, 5, "/opt/tools/SuiteLauncher/2.7/kxalv", "/opt/tools/SuiteLauncher/2.7/MotionSetup20"},
        {"1.9", 2, 0, "", ""},
        {"3.0", 2, 5, "", ""},  // major and minor compared separately
        {"10.0", 2, 0, "", ""},
        {"2", 2, 0, "", ""},
        {"", 2, 0, "", ""},
    };
    for (const Case& c : cases) {
        tools("/opt/tools", c.version);
        NVR_AdminViewerHelper admin(c.major, c.minor);
        NVR_MotionToolHelper motion(c.major, c.minor);
        EXPECT_EQ(path_of(admin), c.admin) << c.version;
        EXPECT_EQ(admin.IsToolFound(), *c.admin != '\0') << c.version;
        EXPECT_EQ(path_of(motion), c.motion) << c.version;
        NVR_PelorinToolHelper base(c.major, c.minor);
        // The base helper answers the folder with its closing slash. Its answer is checked only in
        // the rows where a tool is found.
        if (*c.admin) {
            EXPECT_EQ(path_of(base), "/opt/tools/SuiteLauncher/" + std::string(c.version) + "/");
        }
    }
    // A trailing separator on DestPath makes no double one; an empty DestPath is nothing.
    tools("/opt/tools/", "2.0");
    EXPECT_EQ(path_of(NVR_AdminViewerHelper(2, 0)), "/opt/tools/SuiteLauncher/2.0/kxalv");
    tools("", "2.0");
    EXPECT_FALSE(NVR_AdminViewerHelper(2, 0).IsToolFound());
}

// This set's path has no version folder, and its program name has no version suffix.
TEST_F(ToolHelperTest, The2008SetIsFoundByItsInstallLocation) {
    set(kPelorinTools2008Key, "InstallLocation", Value::sz("/opt/tools2008/"));
    EXPECT_EQ(path_of(NVR_MotionToolHelper(2008, 0)), "/opt/tools2008/MotionSetup");
    set(kPelorinTools2008Key, "InstallLocation", Value::sz("/opt/tools2008"));
    EXPECT_EQ(path_of(NVR_MotionToolHelper(2008, 0)), "/opt/tools2008/MotionSetup");
    // The other set's key plays no part for 2008, nor the 2008 key for the others.
    tools("/opt/tools", "2.0");
    EXPECT_EQ(path_of(NVR_MotionToolHelper(2, 0)), "/opt/tools/SuiteLauncher/2.0/MotionSetup20");
    set(kPelorinTools2008Key, "InstallLocation", Value::sz(""));
    // The other set written above is still there, so this also shows that 2008 does not fall back
    // on it.
    EXPECT_FALSE(NVR_MotionToolHelper(2008, 0).IsToolFound());
}

TEST_F(ToolHelperTest, OnlyStringValuesAreRead) {
    set(kPelorinTools2008Key, "InstallLocation", Value::expand_sz("/opt/expand/"));
    EXPECT_FALSE(NVR_MotionToolHelper(2008, 0).IsToolFound());
    set(kPelorinToolsKey, "DestPath", Value::sz("/opt/tools"));
    set(kPelorinToolsKey, "Version", Value::dword(2));
    // DestPath is a valid string here, so the DWORD version alone makes the lookup fail.
    EXPECT_FALSE(NVR_AdminViewerHelper(2, 0).IsToolFound());

    NvrRegistryKey key;
    ASSERT_TRUE(OpenMachineRegistryKey(kPelorinToolsKey, key));
    // The marker text shows that a failed read leaves the output as it was.
    std::u16string text = u"unchanged";
    EXPECT_FALSE(ReadRegistryString(key, u"Version", text));
    EXPECT_FALSE(ReadRegistryString(key, u"Missing", text));
    EXPECT_EQ(text, u"unchanged");
    EXPECT_TRUE(ReadRegistryString(key, u"destpath", text));  // names without regard to case
    EXPECT_EQ(text, u"/opt/tools");
    EXPECT_TRUE(CloseRegistryKey(key));
    EXPECT_FALSE(CloseRegistryKey(key));
    EXPECT_FALSE(ReadRegistryString(key, u"DestPath", text));
    EXPECT_FALSE(OpenMachineRegistryKey(u"SOFTWARE\\Nowhere", key));
}

// Each UTF-16 unit becomes two hex digits of its inverted low seven bits: 'a' is 0x61 and gives
// 1e. Higher bits are dropped, so 0xE9 and 'i' (0x69) both give 16. The input holding a zero unit
// is built with an explicit length, since it would otherwise end at that zero.
TEST(EncodePasswordHex, InvertsTheLowSevenBitsOfEachUnit) {
    struct Case {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"abc", u"1e1d1c"},
        {u"", u""},
        {std::u16string(u"\u007F\u0000", 2), u"007f"},
        {u"\u00E9", u"16"},                            // 0xE9: low seven bits 0x69 inverted
        {u"\u3042", u"3d"},                            // 0x3042: 0x42 inverted
        {std::u16string(1, char16_t(0xD83D)), u"42"},  // a lone surrogate unit, as any unit
    };
    for (const Case& c : cases) EXPECT_EQ(EncodePasswordHex(c.in), c.out);
}
