// Start-up pieces: option grammar, install options, the drive scan, the
// registry settings and the local host id.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "nvr/accessengine/ae_engine.h"
#include "nvr/accessengine/ae_hostid.h"
#include "nvr/accessengine/ae_netdrives.h"
#include "nvr/lib/recording/document/credentials.h"
#include "platform/fs/drive.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"

namespace {

// The option text splits at white space, and the level is 1 unless -l= sets it. Options after an
// unknown one have no effect: "-l=4 -x -l=5" reports -x and keeps level 4.
TEST(EngineOptions, StartOptions) {
    struct Case {
        const char* text;
        int level;
        // The first option not recognised, or empty when the whole text was accepted.
        const char* unknown;
    } cases[] = {
        {"", 1, ""},        {"-s -l=5", 5, ""},        {" -l=3\n", 3, ""}, {"-R -S -l=2", 2, ""},
        {"-s -q", 1, "-q"}, {"-l=4 -x -l=5", 4, "-x"}, {"xx", 1, "xx"},
    };
    for (const Case& c : cases) {
        const AeStartOptions o = ae_parse_start_options(c.text);
        EXPECT_EQ(o.log_level, c.level) << c.text;
        EXPECT_EQ(o.unknown, c.unknown) << c.text;
    }
}

// An account without a domain gets the local prefix ".\", while one that already holds a backslash
// is kept. Quotes are removed but the spaces inside them stay, so -ur="my user" becomes .\my user.
// A missing password is left empty, and options other than -ur and -pw are passed on as extra
// arguments.
TEST(EngineOptions, InstallOptions) {
    struct Case {
        const char* text;
        const char* account;
        const char* password;
        const char* extra;
    } cases[] = {
        {" -ur=nvr -pw=secret", ".\\nvr", "secret", ""},
        {" -ur=DOMAIN\\nvr", "DOMAIN\\nvr", "", ""},
        {" -ur=\"my user\" -pw=\"p w\" -l=3", ".\\my user", "p w", "-l=3"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        const AeInstallOptions o = ae_parse_install_options(c.text);
        EXPECT_EQ(o.account, c.account) << c.text;
        EXPECT_EQ(o.password, c.password) << c.text;
        // The check stands in front of the index because most cases leave the list empty.
        EXPECT_EQ(o.extra_arguments.empty() ? std::string() : o.extra_arguments[0], c.extra) << c.text;
    }
}

class EngineDrives : public platform::testing::TempDazRootTest {};

TEST_F(EngineDrives, OnlyUsableDrivesFromCOn) {
    namespace fs = std::filesystem;
    // B gets a real folder too, so only its letter can keep it out of the result.
    for (const char* d : {"c", "z", "b"}) fs::create_directories(tmp_.path() / "mounts" / d);
    ASSERT_FALSE(platform::fs::map_drive('C', tmp_.path() / "mounts" / "c"));
    // Mapping must succeed although the folder was never made; leaving D out is the scan's work.
    ASSERT_FALSE(platform::fs::map_drive('D', tmp_.path() / "mounts" / "missing"));
    ASSERT_FALSE(platform::fs::map_drive('Z', tmp_.path() / "mounts" / "z"));
    ASSERT_FALSE(platform::fs::map_drive('B', tmp_.path() / "mounts" / "b"));
    const AeFolders f = ae_scan_drives();
    // Comparing whole vectors also fixes the order by drive letter and the closing backslash, and
    // proves that B and D add nothing.
    EXPECT_EQ(f.video,
              (std::vector<std::string>{"C:\\Pelorin-DAZ\\videofiles\\", "Z:\\Pelorin-DAZ\\videofiles\\"}));
    EXPECT_EQ(f.event,
              (std::vector<std::string>{"C:\\Pelorin-DAZ\\eventfiles\\", "Z:\\Pelorin-DAZ\\eventfiles\\"}));
}

class EngineSettings : public platform::testing::TempDirTest {
  protected:
    void SetUp() override {
        platform::testing::TempDirTest::SetUp();
        ::setenv("HALVI_REGISTRY", tmp_.path().c_str(), 1);
    }
    // The environment belongs to the whole process, so a later test would otherwise still be
    // pointed at this test's folder.
    void TearDown() override { ::unsetenv("HALVI_REGISTRY"); }
};

TEST_F(EngineSettings, ParametersKeyValues) {
    using platform::registry::Value;
    AeSettings s = ae_read_settings();  // no key: defaults
    EXPECT_EQ(s.event_file_access_mode, 0u);
    EXPECT_EQ(s.quick_event_notice, 1u);
    platform::registry::Key key;
    ASSERT_FALSE(
        platform::registry::Key::create(platform::registry::Root::machine(), AE_PARAMETERS_KEY, key));
    // Only a dword counts; a string or qword gives the default. The mode falls back to 0 for a
    // dword of 2, while the quick notice keeps other numbers such as 7.
    struct Case {
        Value mode;
        Value quick;
        uint32_t want_mode;
        uint32_t want_quick;
    } cases[] = {
        {Value::dword(1), Value::dword(0), 1, 0},
        {Value::dword(2), Value::dword(7), 0, 7},
        {Value::sz("1"), Value::sz("0"), 0, 1},
        {Value::qword(1), Value::qword(0), 0, 1},
    };
    // Each round overwrites the same two values, so the defaults expected after the 7 also show
    // that settings are read anew on each call.
    for (const Case& c : cases) {
        ASSERT_FALSE(key.set("EventFileAccessMode", c.mode));
        ASSERT_FALSE(key.set("QuickEventNotice", c.quick));
        s = ae_read_settings();
        EXPECT_EQ(s.event_file_access_mode, c.want_mode);
        EXPECT_EQ(s.quick_event_notice, c.want_quick);
    }
}

// A configured text that parses as an address wins, then an interface that is not loopback, then a
// resolved address outside 127.x. With none of these there is no result.
TEST(EngineHostId, PrimaryAddressNotTheHostsLoopbackName) {
    const uint32_t lan = 0xc0a80001;          // 192.168.0.1
    const uint32_t debian_name = 0x7f000101;  // 127.0.1.1, what the host name resolves to on Debian
    struct Case {
        const char* configured;
        std::vector<AeInterfaceAddress> interfaces;
        std::vector<uint32_t> resolved;
        std::optional<uint32_t> want;
    } cases[] = {
        {"", {{0x7f000001, true}, {lan, false}}, {debian_name}, lan},
        {"10.0.0.5", {{lan, false}}, {}, 0x0a000005},
        {"not an address", {{lan, false}}, {}, lan},
        {"", {{0x7f000001, true}}, {debian_name, 0x0a010203}, 0x0a010203},
        {"", {{0x7f000001, true}}, {debian_name}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ae_choose_host_address(c.configured, c.interfaces, c.resolved), c.want) << c.configured;
    }
    EXPECT_EQ(ae_host_id_text(lan), "c0a80001");
    // The address depends on the machine running the test, so only the length is checked: 32 bits
    // as eight hex digits.
    EXPECT_EQ(ae_local_host_id().size(), 8u);
}

}  // namespace

namespace {

class EngineNetworkDrives : public platform::testing::TempDazRootTest {};

TEST_F(EngineNetworkDrives, EntriesOfReCfgCheckedAgainstMountedDrives) {
    namespace fs = std::filesystem;
    // Name and password travel together in one encoded attribute, converted to UTF-8 to fit the
    // XML text.
    const std::string user = platform::text::utf16_to_utf8(nvrxml_encode_credentials(u"nvr", u"secret"));
    const std::string xml =
        "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n"
        "<DRIVE path=\"Z:\\\" type=\"network\" netpath=\"\\\\nas\\video\" user=\"" +
        user +
        "\"></DRIVE>\r\n"
        "<DRIVE path=\"Y:\\\" type=\"network\" netpath=\"\\\\nas\\gone\" user=\"" +
        user +
        "\"></DRIVE>\r\n"
        "<DRIVE path=\"X:\\\" type=\"network\" netpath=\"\\\\nas\\anon\"></DRIVE>\r\n"
        "<DRIVE path=\"C:\\\" type=\"fixed\"></DRIVE>\r\n"
        "</GENERAL>\r\n</DAZ>\r\n";
    EXPECT_TRUE(ae_read_network_drives().empty());  // no re.cfg: nothing to check
    fs::create_directories(tmp_.path() / "conf");
    // Binary mode keeps the CR LF pairs as written, and the temporary stream closes at the end of
    // the statement, so the file is complete before it is read.
    std::ofstream(tmp_.path() / "conf" / "re.cfg", std::ios::binary) << xml;
    const std::vector<AeNetworkDrive> drives = ae_read_network_drives();
    ASSERT_EQ(drives.size(), 2u);  // an entry without a user name is not connected
    // Entries keep the file's order, and the path "Z:\" loses its backslash.
    EXPECT_EQ(drives[0].drive, "Z:");
    EXPECT_EQ(drives[0].remote, "\\\\nas\\video");
    EXPECT_EQ(drives[1].drive, "Y:");
    fs::create_directories(tmp_.path() / "mnt" / "nas");
    ASSERT_FALSE(platform::fs::map_drive('Z', tmp_.path() / "mnt" / "nas"));
    EXPECT_EQ(ae_check_network_drives(drives), 1u);  // Y: is not mounted
}

}  // namespace
