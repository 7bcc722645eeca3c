// MotionSetup's start-up without windows: the command-line table as token
// lists, the duplicate and exit rules, the language file's check, the
// recording self-test, and the passwords as the process list shows them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/cmdline/cmdline.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"
#include "tools/motionsetup/core/ms_app.h"
#include "tools/motionsetup/core/ms_strings.h"

// Drives MotionSetup's start-up through CMotionSetupApp against fakes: FakeWindows stands in for
// the desktop and RecordingUiServices collects the message boxes. Token lists become one command
// line through line_of, and the tests compare the parsed host, the return values, the exit codes
// and the windows touched. The fakes and the temporary directory belong to the fixture, so their
// records add up over the several app objects of one test and start afresh for the next. The last
// test differs: it spawns a real process and reads its arguments back from /proc.
extern char** environ;

namespace {

using platform::text::utf16_to_utf8;
using platform::text::utf8_to_utf16;

// Windows by title, as a test lays them out.
class FakeWindows final : public MS_AppHost {
  public:
    // Handles start at 1 because null stands for "not found". They are positions, so the list must
    // not be reordered between finding a window and using its handle.
    std::vector<std::u16string> visible;  // titles; a window is its index + 1
    std::vector<std::u16string> activated, closed;
    // Empty until a main window is asked for, which keeps "never created" apart from "created with
    // solo false".
    std::optional<bool> created_solo;
    int main_closes = 0;

    // Titles must match exactly, trailing blanks included, and the first match wins.
    platform::ui::WindowHandle FindVisibleWindow(std::u16string_view title) override {
        for (size_t i = 0; i < visible.size(); ++i)
            if (visible[i] == title) return reinterpret_cast<platform::ui::WindowHandle>(i + 1);
        return nullptr;
    }
    void ActivateWindow(platform::ui::WindowHandle w) override { activated.push_back(title_of(w)); }
    void PostClose(platform::ui::WindowHandle w) override { closed.push_back(title_of(w)); }
    bool CreateMainWindow(bool solo) override {
        created_solo = solo;
        return true;
    }
    void CloseMainWindow() override { ++main_closes; }

  private:
    // Undoes the + 1 of FindVisibleWindow, so the handle must be one it returned: null would index
    // far outside the list. The title is copied, so the records outlive a later change of the
    // list.
    std::u16string title_of(platform::ui::WindowHandle w) { return visible[reinterpret_cast<size_t>(w) - 1]; }
};

// Puts a program name in front, as in a real argv, and lets the platform's Join make the single
// line. The pointers borrow from the tokens, which outlive the call.
std::u16string line_of(const std::vector<std::string>& tokens) {
    std::vector<const char*> argv{"MotionSetup"};
    for (const auto& t : tokens) argv.push_back(t.c_str());
    return platform::cmdline::Join(int(argv.size()), argv.data());
}

class MotionSetupStart : public ::testing::Test {
  protected:
    // Declared before scoped_, which takes a reference to it; members are destroyed in reverse, so
    // the recorder is still there when scoped_ goes.
    platform::ui::RecordingUiServices ui_{&MS_Strings()};
    platform::testing::ScopedUiServices scoped_{ui_};
    platform::testing::TempDir tmp_;
    FakeWindows windows_;
};

TEST_F(MotionSetupStart, CommandLineTable) {
    const std::vector<std::string> base = {"-vhcam1", "-hp8080", "-userroot", "-pwcsecret"};
    // Works on a copy, so base stays the same for each row that extends it.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> t = base;
        t.insert(t.end(), more.begin(), more.end());
        return t;
    };
    // A box of 0 expects no message at all, so a refusal can be checked as silent. An empty check
    // on a successful row compares no fields.
    struct Case {
        std::vector<std::string> tokens;
        bool ok;
        uint32_t box = 0;  // the message shown
        std::string check = "";  // "field=value" checked on success
    };
    // The rows pin the edges: port 65535 passes while 0 and 65536 are refused. In a setting path a
    // doubled backslash gives one and a single one vanishes, so set\\tings\x becomes set\tingsx.
    // Quotes are dropped from the user, password and path but stay part of the host.
    const Case cases[] = {
        {base, true, 0, "host=cam1 port=8080 user=root password=secret path=admin"},
        {{}, false},
        {{"-vhcam1", "-hp80", "-user", "root", "-pwcx"}, false},  // "-user" alone: no value
        {{"-vh[::1]", "-hp80", "-userroot", "-pwcx"}, false, kMsStrCommunicationError},
        {{"-vhcam1", "-userroot", "-pwcx"}, false, kMsStrPortRange},
        {{"-vhcam1", "-hp0", "-userroot", "-pwcx"}, false, kMsStrPortRange},
        {{"-vhcam1", "-hp65536", "-userroot", "-pwcx"}, false, kMsStrPortRange},
        {{"-vhcam1", "-hp8a0", "-userroot", "-pwcx"}, false, kMsStrPortRange},
        {{"-vhcam1", "-hp65535", "-userroot", "-pwcx"}, true, 0, "port=65535"},
        {{"-vhcam1", "-hp80", "-pwcx"}, false},  // no user: no message
        {{"-hp80", "-userroot", "-pwcx"}, false},
        {with({"-phproxy", "-ppwcpp", "-pp3128", "-puserpu"}), true, 0,
         "proxy=proxy:3128 puser=pu ppassword=pp"},
        {with({"-phproxy", "-ppwcpp"}), false, kMsStrPortRange},  // "-ppwc" is not "-pp"
        {with({"-puserpu"}), true, 0, "puser="},                  // a proxy user alone is ignored
        {with({"-adPath\"my settings\""}), true, 0, "path=my settings"},
        {with({"-adPathset\\\\tings\\x"}), true, 0, "path=set\\tingsx"},
        {with({"-adPath\"a\\\\b\\\\\""}), true, 0, "path=a\\b\\"},  // quoted: the trailing run stays
        {{"-vh\"cam 1\"", "-hp80", "-userroot", "-pwcx"}, true, 0, "host=\"cam 1\""},
        {{"-vhcam1", "-hp80", "-user\"a b\"", "-pwc\"p w\""}, true, 0, "user=a b password=p w"},
        // Options are only options at a token's start: these passwords start normally.
        {{"-vhcam1", "-hp80", "-userroot", "-pwctop-phrase"}, true, 0, "password=top-phrase solo=0"},
        {{"-vhcam1", "-hp80", "-userroot", "-pwca-L1"}, true, 0, "password=a-L1 launcher=0"},
        {{"-vhcam1", "-hp80", "-userroot", "-pwcx-solo"}, true, 0, "password=x-solo solo=0"},
        {with({"-solo", "-L"}), true, 0, "solo=1 launcher=1"},
    };
    for (const Case& c : cases) {
        const std::u16string line = line_of(c.tokens);
        SCOPED_TRACE(utf16_to_utf8(line));
        // The recorder keeps the boxes of earlier rows, so a row is judged by how many it adds.
        const size_t boxes = ui_.boxes().size();
        CMotionSetupApp app(windows_, tmp_.path());
        EXPECT_EQ(app.ParseCommandLine(line), c.ok);
        const auto shown = ui_.boxes();
        // An ASSERT, since back() on the next line needs at least one box when a message is
        // expected.
        ASSERT_EQ(shown.size(), boxes + (c.box ? 1 : 0));
        if (c.box) EXPECT_EQ(shown.back().text, MS_Strings().get_wide(c.box));
        // A refused line has no host to look at, and the code below dereferences it.
        if (!c.ok) continue;
        const CKxsHost& h = *app.host();
        const std::string proxy =
            h.proxy() ? utf16_to_utf8(h.proxy()->host) + ":" + std::to_string(h.proxy()->port) : "";
        const std::pair<std::string, std::string> fields[] = {
            {"host", utf16_to_utf8(h.host())},
            {"port", std::to_string(h.port())},
            {"user", utf16_to_utf8(h.user())},
            {"password", utf16_to_utf8(h.password())},
            {"path", utf16_to_utf8(h.setting_path())},
            {"proxy", proxy},
            {"puser", utf16_to_utf8(h.proxy_user())},
            {"ppassword", utf16_to_utf8(h.proxy_password())},
            {"solo", app.solo() ? "1" : "0"},
            {"launcher", app.launcher() ? "1" : "0"},
        };
        std::string want = c.check;
        for (const auto& [name, value] : fields) {
            // The blank put in front lets the first field match and keeps "user=" from matching
            // inside "puser=". It also shifts the result by one, so at is where the name itself
            // starts in want. In "proxy=proxy:3128 puser=pu ppassword=pp", puser gives 17.
            const size_t at = (" " + want).find(" " + name + "=");
            if (at == std::string::npos) continue;
            // The value runs to the next " <field>=", so values may hold blanks.
            size_t end = want.size();
            // The nearest following field name ends the value. For puser above that is the blank
            // at 25, so the value is the 2 characters from 23, "pu". In "user=a b password=p w"
            // the blank inside "a b" precedes no field name and stays in the value.
            for (const auto& [other, unused] : fields) {
                const size_t next = want.find(" " + other + "=", at + name.size());
                if (next != std::string::npos && next < end) end = next;
            }
            EXPECT_EQ(value, want.substr(at + name.size() + 1, end - at - name.size() - 1)) << name;
        }
    }
}

TEST_F(MotionSetupStart, ExitCodesDuplicatesAndTheCompanionWindow) {
    // Sends temporary files into the fixture's directory, so the emptiness check at the end of the
    // test covers them.
    platform::testing::ScopedEnv tmpdir("TMPDIR", tmp_.path().c_str());
    const std::u16string good = line_of({"-vhcam1", "-hp80", "-userroot", "-pwcx"});
    {
        CMotionSetupApp app(windows_, tmp_.path());
        EXPECT_FALSE(app.InitInstance(u""));
        EXPECT_EQ(app.ExitInstance(), kExitUnusable);
        // Tests whether the optional holds a value, not the flag in it: no main window was
        // requested.
        EXPECT_FALSE(windows_.created_solo);
    }
    {
        // Unusable with "-solo": the tool runs unconnected.
        CMotionSetupApp app(windows_, tmp_.path());
        // Port, user and password are missing, yet the start succeeds because of "-solo".
        EXPECT_TRUE(app.InitInstance(line_of({"-solo", "-vhcam1"})));
        EXPECT_EQ(app.host(), nullptr);
        EXPECT_EQ(windows_.created_solo, true);
        EXPECT_EQ(app.CloseTool(true), 0);
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    // Another instance shows the camera: it is raised (its companion first), this one ends with 254.
    windows_.visible = {u"Motion Detection Setting Tool - cam1"};
    {
        CMotionSetupApp app(windows_, tmp_.path());
        EXPECT_FALSE(app.InitInstance(good));
        EXPECT_EQ(app.ExitInstance(), kExitDuplicate);
        EXPECT_EQ(windows_.activated, std::vector<std::u16string>{u"Motion Detection Setting Tool - cam1"});
    }
    // The companion's title ends in two blanks, which the exact comparison needs.
    windows_.visible.push_back(u"Motion Detection Setting Tool  ");
    {
        CMotionSetupApp app(windows_, tmp_.path());
        EXPECT_TRUE(app.InitInstance(good + u" -solo"));
        EXPECT_EQ(app.host(), nullptr);  // a duplicate with "-solo" stays unconnected
        // The list still holds the camera's window from the block before, hence back().
        EXPECT_EQ(windows_.activated.back(), u"Motion Detection Setting Tool  ");
        // The companion is closed at exit, not at start.
        EXPECT_TRUE(windows_.closed.empty());
        EXPECT_EQ(app.ExitInstance(), 0);
        EXPECT_EQ(windows_.closed, std::vector<std::u16string>{u"Motion Detection Setting Tool  "});
    }
    // Without this the camera's window would still make the next start a duplicate.
    windows_.visible.clear();
    {
        CMotionSetupApp app(windows_, tmp_.path());
        EXPECT_TRUE(app.InitInstance(good));
        // The solo starts above left true here, so false proves a new call.
        EXPECT_EQ(windows_.created_solo, false);
        EXPECT_TRUE(app.recording_available());
        EXPECT_EQ(app.CloseTool(true), 1);
        // Counted over the whole test: 1 also shows that CloseTool on the unconnected tool above
        // closed no main window.
        EXPECT_EQ(windows_.main_closes, 1);
        EXPECT_EQ(app.ExitInstance(), kExitUnusable);
    }
    // The self-tests left nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
}

TEST_F(MotionSetupStart, SelfTestRemovesItsFileAndFailsWhereNothingCanBeWritten) {
    EXPECT_TRUE(CMotionSetupApp::RunRecordingSelfTest(tmp_.path()));
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
    // The directory does not exist; the next check shows that the self-test does not create it
    // either.
    EXPECT_FALSE(CMotionSetupApp::RunRecordingSelfTest(tmp_.path() / "missing"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
}

TEST_F(MotionSetupStart, LanguageFileIsKeptOnlyWithItsCheckString) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // LoadLanguage reads it. Each call replaces the former content. The name carries the language
    // number in hex, 411 for 0x411.
    auto write = [&](const std::string& text) { std::ofstream(tmp_.path() / "motionsetup411.txt") << text; };
    CMotionSetupApp app(windows_, tmp_.path());
    app.LoadLanguage(0x411);  // no file: silent
    EXPECT_FALSE(app.IsLocalizedResourceLoaded());
    EXPECT_TRUE(ui_.boxes().empty());

    write("61305=TQ004MDTOOL\n61212=\xe5\x8b\x95\xe3\x81\x8d\n");
    app.LoadLanguage(0x411);
    EXPECT_TRUE(app.IsLocalizedResourceLoaded());
    EXPECT_EQ(MS_Strings().get(61212), "\xe5\x8b\x95\xe3\x81\x8d");
    EXPECT_TRUE(ui_.boxes().empty());

    // One changed letter in entry 61305 is enough for refusal, and the texts loaded before must go
    // too.
    write("61305=TQ004MDTOOX\n61212=other\n");
    app.LoadLanguage(0x411);
    EXPECT_FALSE(app.IsLocalizedResourceLoaded());
    EXPECT_EQ(MS_Strings().get(61212), "Motion Detection Setting Tool");  // the built-in texts again
    const auto boxes = ui_.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Resource DLL contains invalid data.");
    EXPECT_EQ(boxes[0].style, platform::ui::MB_OK | platform::ui::MB_ICONWARNING);

    app.LoadLanguage(0x409);  // English: no file is looked for
    EXPECT_EQ(ui_.boxes().size(), 1u);
    // The string table is shared beyond this fixture, so it goes back to the built-in texts for
    // later tests.
    MS_Strings().unload_language_file();
}

// The process list: a started program shows '*' where the passwords were.
TEST(MotionSetupProcessList, PasswordsAreOverwrittenInTheArguments) {
    int to_child[2], from_child[2];
    // Close-on-exec keeps the child from inheriting the pipe ends themselves; the copies made by
    // dup2 on 0 and 1 stay open. Otherwise the child would hold a write end of its own input and
    // never see it end.
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<std::string> args = {MOTIONSETUP_CMDLINE_PROBE, "-vhcam1", "-hp80", "-userroot",
                                     "-pwc\"top secret\"", "-phpx", "-pp3128", "-ppwcp-w", "-puserpu"};
    std::vector<char*> argv;
    // Filled once args is complete, since growing args could move the strings these pointers refer
    // to.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    // Its first line comes once the arguments are scrubbed.
    std::string out;
    // Reading also stops when the child ends early, and the comparison below then fails instead of
    // hanging.
    char c;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') out += c;
    // The 10 bytes are "top secret" without its quotes: the program still has the password after
    // its argument is overwritten.
    EXPECT_EQ(out, "host=cam1 port=80 user=root password-bytes=10 solo=0");
    // Read while the child's input is still open, because a process that has exited shows an empty
    // command line here.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::close(to_child[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(from_child[0]);
    std::string shown = cmdline;
    // The kernel separates the arguments with NUL bytes; blanks make the list searchable as one
    // string.
    for (char& ch : shown)
        if (ch == '\0') ch = ' ';
    // Each byte after the option becomes one star, so lengths stay: 12 for "top secret" with its
    // quotes, 3 for p-w. The options and the other arguments remain readable.
    EXPECT_NE(shown.find(" -vhcam1 -hp80 -userroot -pwc************ -phpx -pp3128 -ppwc*** -puserpu "),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("secret"), std::string::npos);
}

}  // namespace
