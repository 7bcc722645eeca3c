// CRegIO on a temporary user registry: the levels CreateKey makes and their
// modes as stat(1) reads them, the byte limits counted in UTF-8, the bounded
// string read, the DWORD read of short strings, and writes that report what
// happened.
#include "tools/lib/common/reg_io.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace {

using platform::registry::Root;

class RegIoTest : public ::testing::Test {
  protected:
    platform::testing::TempDir tmp_;
    platform::testing::ScopedEnv env_{"HALVI_USER_REGISTRY", tmp_.file("registry").c_str()};
    CRegIO reg_{Root::user()};
};

// "k\\k\\..." of exactly `bytes` bytes.
std::string path_of(size_t bytes) {
    std::string p;
    while (p.size() < bytes) p += p.size() % 101 == 100 ? '\\' : 'k';  // components of 100 bytes
    if (p.back() == '\\') p.back() = 'k';
    return p;
}

TEST_F(RegIoTest, CreateKeyMakesEveryLevelPrivateToTheUser) {
    NVR_REQUIRE_TOOL("stat");
    ASSERT_TRUE(reg_.CreateKey("Software\\Halvi\\Pelorin\\MotionSetup\\Settings"));
    ASSERT_TRUE(reg_.OpenKey("Software\\Halvi\\Pelorin\\MotionSetup\\Settings"));
    ASSERT_TRUE(reg_.WriteDword("ScreenSize", 2));
    EXPECT_TRUE(reg_.CloseKey());
    EXPECT_FALSE(reg_.CloseKey());
    // An existing key is left as it was.
    ASSERT_TRUE(reg_.CreateKey("Software\\Halvi\\Pelorin\\MotionSetup\\Settings"));
    ASSERT_TRUE(reg_.OpenKey("Software\\Halvi\\Pelorin"));  // every level exists
    ASSERT_TRUE(reg_.OpenKey("Software\\Halvi\\Pelorin\\MotionSetup\\Settings"));
    uint32_t size = 0;
    EXPECT_TRUE(reg_.ReadDword("ScreenSize", &size));
    EXPECT_EQ(size, 2u);

    int status = -1;
    const std::string modes = platform::testing::run(
        "cd '" + tmp_.file("registry") + "' && stat -c '%a %F' software software/halvi/pelorin/motionsetup/settings "
        "software/halvi/pelorin/motionsetup/settings/.values",
        &status);
    ASSERT_EQ(status, 0) << modes;
    EXPECT_EQ(modes, "700 directory\n700 directory\n600 regular file\n");
}

TEST_F(RegIoTest, PathAndNameLimitsCountUtf8Bytes) {
    EXPECT_TRUE(reg_.CreateKey(path_of(259).c_str()));
    EXPECT_TRUE(reg_.OpenKey(path_of(259).c_str()));
    EXPECT_FALSE(reg_.CreateKey(path_of(260).c_str()));
    ASSERT_TRUE(reg_.CreateKey("a"));
    ASSERT_TRUE(reg_.OpenKey("a"));
    const std::string name255(255, 'n'), name256(256, 'n');
    EXPECT_TRUE(reg_.WriteDword(name255.c_str(), 1));
    EXPECT_FALSE(reg_.WriteDword(name256.c_str(), 1));
    EXPECT_FALSE(reg_.WriteString(name256.c_str(), "x"));
    // String values: 255 bytes, here 85 three-byte characters, and not one more.
    std::string cjk;
    for (int i = 0; i < 85; ++i) cjk += "\xe5\x8c\xba";
    EXPECT_TRUE(reg_.WriteString("Name", cjk.c_str()));
    EXPECT_FALSE(reg_.WriteString("Name", (cjk + "x").c_str()));
    EXPECT_FALSE(reg_.WriteString("Bad", "\xff\xfe"));  // not UTF-8
    // Opening takes paths of 1023 bytes (made here by the registry itself), not 1024.
    platform::registry::Key deep;
    ASSERT_FALSE(platform::registry::Key::create(Root::user(), path_of(1023), deep));
    ASSERT_FALSE(platform::registry::Key::create(Root::user(), path_of(1024), deep));
    EXPECT_TRUE(reg_.OpenKey(path_of(1023).c_str()));
    EXPECT_FALSE(reg_.OpenKey(path_of(1024).c_str()));
    EXPECT_FALSE(reg_.OpenKey(nullptr));
}

TEST_F(RegIoTest, ReadsAreBoundedByTheCallersBuffer) {
    ASSERT_TRUE(reg_.CreateKey("a"));
    ASSERT_TRUE(reg_.OpenKey("a"));
    platform::registry::Key key;
    ASSERT_FALSE(platform::registry::Key::open(Root::user(), "a", key));
    auto cjk = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "\xe5\x8c\xba";
        return s;
    };
    const struct {
        std::string text;
        size_t buffer;
        bool fits;
    } cases[] = {
        {cjk(85), 256, true},                // 255 UTF-8 bytes and the terminator
        {cjk(100), 256, false},              // 202 UTF-16 bytes, but 301 UTF-8 bytes
        {cjk(127), 256, false},              // 256 UTF-16 bytes with the terminator
        {std::string(255, 'a'), 256, false},  // 512 UTF-16 bytes
        {std::string(255, 'a'), 1024, true},  // 512: within the read
        {std::string(256, 'a'), 1024, false},  // 514: beyond it
        {"", 3, true},                        // the terminator alone: 2 UTF-16 bytes
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(key.set("S", platform::registry::Value::sz(c.text)));
        std::string buffer(c.buffer + 8, '#');
        EXPECT_EQ(reg_.ReadString("S", buffer.data(), c.buffer), c.fits) << c.text.size() << " in " << c.buffer;
        if (c.fits) EXPECT_EQ(std::string(buffer.c_str()), c.text);
        EXPECT_EQ(buffer.substr(c.buffer), std::string(8, '#'));  // nothing written past the buffer
    }
    // A DWORD read takes any value of at most four bytes: "a" is 61 00 00 00 in UTF-16.
    ASSERT_FALSE(key.set("S", platform::registry::Value::sz("a")));
    uint32_t v = 80;
    EXPECT_TRUE(reg_.ReadDword("S", &v));
    EXPECT_EQ(v, 0x61u);
    ASSERT_FALSE(key.set("S", platform::registry::Value::sz("ab")));
    EXPECT_FALSE(reg_.ReadDword("S", &v));
    ASSERT_FALSE(key.set("B", platform::registry::Value::binary({0x34, 0x12})));
    v = 0xAABBCCDD;
    EXPECT_TRUE(reg_.ReadDword("B", &v));
    EXPECT_EQ(v, 0xAABB1234u);  // only the bytes read are replaced
    EXPECT_FALSE(reg_.ReadDword("Missing", &v));
    EXPECT_EQ(v, 0xAABB1234u);
}

TEST_F(RegIoTest, WritesReportTheirResult) {
    EXPECT_FALSE(reg_.WriteDword("Toolbar", 1));  // no key open
    EXPECT_FALSE(reg_.OpenKey("Software\\Missing"));
    EXPECT_FALSE(reg_.WriteString("ServerName", "cam"));
    ASSERT_TRUE(reg_.CreateKey("Software\\Tool"));
    ASSERT_TRUE(reg_.OpenKeyMode("Software\\Tool", true));
    EXPECT_FALSE(reg_.WriteDword("Toolbar", 1));  // a key opened for reading
    ASSERT_TRUE(reg_.OpenKey("Software\\Tool"));
    EXPECT_TRUE(reg_.WriteDword("Toolbar", 1));
    EXPECT_TRUE(reg_.WriteString("ServerName", "cam"));
    char buffer[256];
    ASSERT_TRUE(reg_.ReadString("servername", buffer, sizeof buffer));  // names without case
    EXPECT_STREQ(buffer, "cam");
}

}  // namespace
