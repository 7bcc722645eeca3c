// Settings object: load and save of conf/re.cfg with its fall-backs, the
// fields the tool never takes from the file, the mail address split, a
// golden file read back by xmllint and Python, and the refusals.
#include "nvr/depotsetup/core/ssc_settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "platform/service/control.h"
#include "platform/sync/named_event.h"
#include "platform/sync/object_name.h"
#include "platform/testing/child.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace {

using platform::testing::read_text;

constexpr const char* kGeneralHead =
    "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n";
constexpr const char* kGeneralTail = "</GENERAL>\r\n</DAZ>\r\n";

time_t fixed_clock() {
    return 1218284815;  // a Saturday in August 2008
}

class SettingsTest : public platform::testing::TempDazRootTest {
  protected:
    void SetUp() override {
        platform::testing::TempDazRootTest::SetUp();
        std::filesystem::create_directories(conf());
        SSC_SetClock(fixed_clock);
        ::setenv("TZ", "UTC", 1);
        ::setenv("LANG", "C", 1);
    }
    void TearDown() override {
        SSC_SetClock(nullptr);
        platform::testing::TempDazRootTest::TearDown();
    }
    std::filesystem::path conf() const { return tmp_.path() / "conf"; }
    void write(const char* name, const std::string& general) {
        std::ofstream(conf() / name, std::ios::binary) << kGeneralHead << general << kGeneralTail;
    }
    std::string saved() const { return read_text(conf() / "re.cfg"); }
    void load_and_save(SSC_Settings& s) {
        bool is_new = true;
        ASSERT_TRUE(s.Load(kSscConfigFile, kSscFallbackFile, is_new));
        int err = 0;
        ASSERT_TRUE(s.SaveConfiguration(err)) << err;
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

}  // namespace

// The Part's edge cases: each file loads, shows and saves as the table says.
TEST_F(SettingsTest, FieldsLoadAndSaveAsTheToolManagesThem) {
    struct Case {
        const char* general;
        int shown_history_days;
        std::vector<std::string> saved_parts;
    };
    const Case cases[] = {
        {"<LIMITER bysize=\"1\" bytime=\"0\" bydiskused=\"1\">\r\n<SIZE>104857600B</SIZE>\r\n</LIMITER>\r\n", 7,
         {"<LIMITER bysize=\"0\" bytime=\"0\" bydiskused=\"0\"", "<TIME>21600s</TIME>", "<SIZE>104857600B</SIZE>"}},
        {"<FRAMERATECONTROL>0</FRAMERATECONTROL>\r\n", 7, {"<FRAMERATECONTROL>1</FRAMERATECONTROL>"}},
        {"<HISTORY enabled=\"0\">604800</HISTORY>\r\n", 7, {"<HISTORY enabled=\"1\">604800s</HISTORY>"}},
        {"<HISTORY enabled=\"1\">1209600</HISTORY>\r\n", 14, {"<HISTORY enabled=\"1\">1209600s</HISTORY>"}},
        {"<HISTORY enabled=\"1\">90000</HISTORY>\r\n", 1, {"<HISTORY enabled=\"1\">86400s</HISTORY>"}},
    };
    for (const Case& c : cases) {
        write("re.cfg", c.general);
        SSC_Settings s;
        bool is_new = true;
        ASSERT_TRUE(s.Load(kSscConfigFile, kSscFallbackFile, is_new)) << c.general;
        EXPECT_FALSE(is_new);
        EXPECT_EQ(s.history_value, c.shown_history_days) << c.general;
        EXPECT_EQ(s.file_limit_enabled, 0);
        EXPECT_EQ(s.file_limit_value, 6u);
        int err = 0;
        ASSERT_TRUE(s.SaveConfiguration(err)) << err;
        const std::string text = saved();
        for (const auto& part : c.saved_parts) EXPECT_TRUE(has(text, part)) << part << "\n" << text;
        EXPECT_TRUE(has(text, "<SSCVER>130</SSCVER>"));
    }
}

TEST(MailAddress, SplitsNameAndAddress) {
    struct Case {
        std::u16string text, name, address;
    };
    const std::u16string long_name(120, u'n');
    const Case cases[] = {
        {u"Guard Desk <desk@example.org>", u"Guard Desk", u"desk@example.org"},
        {u"  Guard   <a@b>", u"  Guard", u"a@b"},  // leading blanks stay, those before "<" go
        {u"a@b", u"", u"a@b"},
        {u"Name <a@b> trailing", u"Name", u"a@b"},
        {u"Name <unclosed", u"", u"Name <unclosed"},
        {long_name + u" <a@b>", long_name.substr(0, 100), u"a@b"},
    };
    for (const Case& c : cases) {
        std::u16string n, a;
        SSC_SplitMailAddress(c.text, n, a);
        EXPECT_EQ(n, c.name);
        EXPECT_EQ(a, c.address);
    }
}

TEST_F(SettingsTest, MailAddressesRoundTripThroughTheFile) {
    write("re.cfg",
          "<EMAIL enabled=\"1\">\r\n<SUBJECT>Alarm</SUBJECT>\r\n<FROM>Depot &lt;depot@example.org&gt;</FROM>\r\n"
          "<TO>ops@example.org</TO>\r\n<PRI>3</PRI>\r\n</EMAIL>\r\n");
    SSC_Settings s;
    load_and_save(s);
    EXPECT_EQ(s.from, u"Depot <depot@example.org>");
    EXPECT_EQ(s.to, u"ops@example.org");
    EXPECT_EQ(s.minimum_priority_index, 2);
    const std::string text = saved();
    EXPECT_TRUE(has(text, "<FROM>Depot &lt;depot@example.org&gt;</FROM>")) << text;
    EXPECT_TRUE(has(text, "<PRI>3</PRI>")) << text;
}

TEST_F(SettingsTest, FallbackAndNeitherFile) {
    // Only cameras.xml: read from it, saved as re.cfg.
    write("cameras.xml", "<NAME language=\"English\">From Cameras</NAME>\r\n<NEXTID>42</NEXTID>\r\n");
    SSC_Settings s;
    load_and_save(s);
    EXPECT_EQ(s.name, u"From Cameras");
    EXPECT_TRUE(has(saved(), "<NEXTID>42</NEXTID>")) << saved();

    // Neither: the defaults are shown, and the unmanaged fields are saved as zeros.
    std::filesystem::remove(conf() / "re.cfg");
    std::filesystem::remove(conf() / "cameras.xml");
    SSC_Settings fresh;
    bool is_new = false;
    ASSERT_TRUE(fresh.Load(kSscConfigFile, kSscFallbackFile, is_new));
    EXPECT_TRUE(is_new);
    EXPECT_EQ(fresh.name, u"Storage Server");
    EXPECT_EQ(fresh.low_disk_level, 10);
    std::filesystem::remove(conf() / "re.cfg");
    int err = 0;
    ASSERT_TRUE(fresh.SaveConfiguration(err));
    // NEXTID is written only when not zero; the defaults' is 1.
    EXPECT_FALSE(has(saved(), "<NEXTID>")) << saved();
}

TEST_F(SettingsTest, UnreadableOrBrokenFile) {
    // A half-written file counts as read: what parsed is kept over the defaults.
    std::ofstream(conf() / "re.cfg", std::ios::binary)
        << kGeneralHead << "<NAME language=\"English\">Half</NAME>\r\n<LOWDISKNOTIFY>2";
    SSC_Settings half;
    bool is_new = true;
    ASSERT_TRUE(half.Load(kSscConfigFile, kSscFallbackFile, is_new));
    EXPECT_FALSE(is_new);
    EXPECT_EQ(half.name, u"Half");

    // A file that exists but cannot be opened (here a link that loops) is no
    // new configuration: the load fails and no save replaces it.
    std::filesystem::remove(conf() / "re.cfg");
    std::filesystem::create_symlink("re.cfg", conf() / "re.cfg");
    SSC_Settings s;
    std::string error;
    EXPECT_FALSE(s.Load(kSscConfigFile, kSscFallbackFile, is_new, &error));
    EXPECT_NE(error.find("re.cfg"), std::string::npos);
    int err = 0;
    EXPECT_FALSE(s.SaveConfiguration(err));
    EXPECT_TRUE(std::filesystem::is_symlink(conf() / "re.cfg"));
}

// A save that cannot be written whole (here a file-size limit, which binds
// root too) leaves the old file as it was and nothing beside it.
TEST_F(SettingsTest, AFailedSaveLeavesTheOldFile) {
    write("re.cfg", "<NAME language=\"English\">Before</NAME>\r\n<NEXTID>9</NEXTID>\r\n");
    const std::string before = saved();
    platform::testing::Child saver([](platform::testing::Child&) {
        SSC_Settings s;
        bool is_new = true;
        if (!s.Load(kSscConfigFile, kSscFallbackFile, is_new)) return 2;
        s.name = u"After";
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int err = 0;
        return !s.SaveConfiguration(err) && err == EFBIG ? 0 : 1;
    });
    EXPECT_EQ(saver.wait(), 0);
    EXPECT_EQ(saved(), before);
    for (const auto& e : std::filesystem::directory_iterator(conf())) {
        const std::string name = e.path().filename();
        EXPECT_TRUE(name == "re.cfg" || name == "re.cfg.lock") << name;
    }
}

// After the file is in place the engine is told through its event: told when
// an engine holds it, "not running" without one, and a failure to open or set
// it (not allowed, or anything else) is told apart, the file saved either way.
TEST_F(SettingsTest, TheEngineIsToldOfASaveOrTheSaveSaysWhyNot) {
    using platform::sync::NamedEvent;
    write("re.cfg", "<NAME language=\"English\">Depot</NAME>\r\n");
    std::filesystem::path event_path;
    ASSERT_FALSE(platform::sync::object_path(platform::sync::kConfigChangedEventName, ".event", event_path));
    const auto save = [&] {
        SSC_Settings s;
        bool is_new = true;
        EXPECT_TRUE(s.Load(kSscConfigFile, kSscFallbackFile, is_new));
        int err = 0;
        SSC_EngineNotice notice;
        notice.told = SSC_EngineTold::kFailed;
        EXPECT_TRUE(s.SaveConfiguration(err, nullptr, &notice)) << err;
        return notice;
    };
    EXPECT_EQ(save().told, SSC_EngineTold::kNotRunning);
    {
        NamedEvent engine;  // the engine's own handle
        ASSERT_FALSE(NamedEvent::create(platform::sync::kConfigChangedEventName, engine));
        EXPECT_EQ(save().told, SSC_EngineTold::kTold);
        EXPECT_TRUE(engine.try_consume());
    }
    std::filesystem::remove(event_path);
    std::ofstream(event_path) << "not an event";
    const SSC_EngineNotice odd = save();
    EXPECT_EQ(odd.told, SSC_EngineTold::kFailed);
    EXPECT_FALSE(odd.detail.empty());
    EXPECT_TRUE(has(saved(), "Depot"));

    struct Case {
        std::errc error;
        SSC_EngineTold told;
    };
    const Case cases[] = {
        {std::errc::no_such_file_or_directory, SSC_EngineTold::kNotRunning},
        {std::errc::no_such_device_or_address, SSC_EngineTold::kNotRunning},
        {std::errc::permission_denied, SSC_EngineTold::kNotAllowed},
        {std::errc::operation_not_permitted, SSC_EngineTold::kNotAllowed},
        {std::errc::invalid_argument, SSC_EngineTold::kFailed},
        {std::errc::io_error, SSC_EngineTold::kFailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SSC_EngineToldFromError(std::make_error_code(c.error)), c.told) << int(c.error);
    EXPECT_EQ(SSC_EngineToldFromError({}), SSC_EngineTold::kTold);
}

// The whole file as saved, pinned; an XML parser and Python's reader agree on it.
TEST_F(SettingsTest, SavedFileMatchesGoldenAndReadsBack) {
    write("re.cfg",
          "<NAME language=\"English\">Depot &amp; Co</NAME>\r\n<NEXTID>7</NEXTID>\r\n"
          "<DRIVE path=\"D:\\\" type=\"fixed\" limit=\"1\">\r\n<USED>0B/1073741824B/0B</USED>\r\n</DRIVE>\r\n");
    SSC_Settings s;
    bool is_new = false;
    ASSERT_TRUE(s.Load(kSscConfigFile, kSscFallbackFile, is_new));
    s.low_disk_level = 15;
    s.history_value = 3;
    s.history_unit = 1;
    s.SetPriority(3, 4);
    int err = 0;
    ASSERT_TRUE(s.SaveConfiguration(err));
    const std::string text = saved();
    const std::string golden = read_text(std::filesystem::path(NVR_DEPOTSETUP_TESTDATA) / "re_golden.cfg");
    EXPECT_EQ(text, golden) << text;
    struct stat st {};
    ASSERT_EQ(::stat((conf() / "re.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    NVR_REQUIRE_TOOL("xmllint");
    int code = 0;
    std::string out;
    ASSERT_FALSE(platform::service::run_command({"xmllint", "--noout", (conf() / "re.cfg").string()}, code, out));
    EXPECT_EQ(code, 0) << out;
    NVR_REQUIRE_TOOL("python3");
    const std::string py =
        "import sys,xml.etree.ElementTree as E\n"
        "g=E.parse(sys.argv[1]).getroot().find('GENERAL')\n"
        "n=[x.text for x in g.findall('NAME') if x.get('language')=='English'][0]\n"
        "d=g.find('DRIVE')\n"
        "p=[x.text for x in g.findall('PRIORITY') if x.get('event')=='SENS']\n"
        "print(n,g.find('SSCVER').text,g.find('HISTORY').text,g.find('LOWDISKNOTIFY').text,"
        "d.get('path'),d.get('limit'),d.find('USED').text,p)\n";
    ASSERT_FALSE(
        platform::service::run_command({"python3", "-c", py, (conf() / "re.cfg").string()}, code, out));
    EXPECT_EQ(out, "Depot & Co 130 1814400s 15% D: 1 805306368B/1073741824B/0B ['4']\n");
}
