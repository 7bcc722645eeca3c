// The viewer's command line: one table of lines against the record they give,
// the settings the two panel options write, and the password's masking in
// the log line and the argument bytes.
#include "nvr/viewer/shell/command_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"
#include "platform/testing/utf_text.h"

namespace {

using platform::testing::narrow;

// Checks the way from raw arguments to a CUI_CommandLine and the two ways of hiding a password.
// JoinArguments makes one line of the arguments, ParseCommandLine fills the record and, if given
// settings, writes the panel options into them. MaskPasswords returns a masked copy of a line,
// while ScrubPasswordArguments overwrites the argument bytes in place and so must run after
// parsing. In the table test each Case pairs a line with a function that checks the resulting
// record.
struct Case {
    const char* name;
    std::u16string line;
    // What the case checks, on a record that started at its defaults.
    void (*check)(const CUI_CommandLine& o);
};

TEST(CommandLine, TableOfLines) {
    // Longer than the 259 characters that count, so the option placed after it falls outside.
    const std::u16string long_tail(300, u'x');
    const Case cases[] = {
        {"nothing", u"",
         [](const CUI_CommandLine& o) {
             EXPECT_EQ(o.log_level, 1);
             EXPECT_EQ(o.uses_storage_server, 1);
             EXPECT_TRUE(o.host.empty());
             // -1 means "not given" for the panels and the timeline, which keeps an explicit 0
             // apart from an absent option.
             EXPECT_EQ(o.camera_selector, -1);
             EXPECT_EQ(o.event_log, -1);
             EXPECT_EQ(o.timeline, -1);
             EXPECT_EQ(o.window_width, 0);
             EXPECT_EQ(o.restart, 0);
         }},
        {"login", u"-h=srv1 -p=8080 -u=alice -pw=s3cret -l=4",
         [](const CUI_CommandLine& o) {
             EXPECT_EQ(narrow(o.host), "srv1");
             EXPECT_EQ(narrow(o.port), "8080");
             EXPECT_EQ(narrow(o.user), "alice");
             EXPECT_EQ(narrow(o.password), "s3cret");
             EXPECT_EQ(o.log_level, 4);
             EXPECT_EQ(o.uses_storage_server, 1);
         }},
        {"upper-case prefixes", u"-H=srv2 -P=81 -PW=x -U=bob",
         [](const CUI_CommandLine& o) {
             EXPECT_EQ(narrow(o.host), "srv2");
             EXPECT_EQ(narrow(o.port), "81");
             EXPECT_EQ(narrow(o.password), "x");
             EXPECT_EQ(narrow(o.user), "bob");
         }},
        {"nohost", u"-h=nohost", [](const CUI_CommandLine& o) { EXPECT_EQ(o.uses_storage_server, 0); }},
        {"NoHost is a host name", u"-h=NoHost",
         [](const CUI_CommandLine& o) {
             // Prefixes match in either case, but the value "nohost" only in lower case; any other
             // spelling is an ordinary host name.
             EXPECT_EQ(o.uses_storage_server, 1);
             EXPECT_EQ(narrow(o.host), "NoHost");
         }},
        {"empty port", u"-p=", [](const CUI_CommandLine& o) { EXPECT_EQ(narrow(o.port), "80"); }},
        {"-hide= is not -h=, -pw= not -p=", u"-hide=1 -pw=abc",
         [](const CUI_CommandLine& o) {
             EXPECT_EQ(o.hide, 1);
             EXPECT_TRUE(o.host.empty());
             // Stays empty: "-p=" needs the equals sign right after the p, so "-pw=abc" does not
             // match it.
             EXPECT_TRUE(o.port.empty());
             EXPECT_EQ(narrow(o.password), "abc");
         }},
        {"log level not a number", u"-l=x", [](const CUI_CommandLine& o) { EXPECT_EQ(o.log_level, 1); }},
        {"log level saturates", u"-l=99999999999",
         [](const CUI_CommandLine& o) { EXPECT_EQ(o.log_level, INT32_MAX); }},
        {"window size", u"-winsize_w=800 -winsize_h=600x",
         [](const CUI_CommandLine& o) {
             EXPECT_EQ(o.window_width, 800);
             // Reading stops at the first character that is no digit, so "600x" gives 600.
             EXPECT_EQ(o.window_height, 600);
         }},
        {"sizes <= 0 or not numbers are not given", u"-winsize_w=-5 -winsize_h=abc",
         [](const CUI_CommandLine& o) {
             EXPECT_EQ(o.window_width, 0);
             EXPECT_EQ(o.window_height, 0);
         }},
        {"flags take exactly 1", u"-hide=2 -disablemenu=1 -fpsrec=01 -camselpanel=0 -eventlog=1",
         [](const CUI_CommandLine& o) {
             // The value is compared as text: "2" gives 0 here, and so does "01" for fps_rec
             // below.
             EXPECT_EQ(o.hide, 0);
             EXPECT_EQ(o.disable_menu, 1);
             EXPECT_EQ(o.fps_rec, 0);
             EXPECT_EQ(o.camera_selector, 0);
             EXPECT_EQ(o.event_log, 1);
         }},
        {"fpsrec never goes back to 0", u"-fpsrec=1 -fpsrec=0",
         [](const CUI_CommandLine& o) { EXPECT_EQ(o.fps_rec, 1); }},
        {"restart", u"-appstart=1234", [](const CUI_CommandLine& o) { EXPECT_EQ(o.restart, 1); }},
        {"second group on every token", u"-h=a -fullscreenmode=1 -displaytimeline=0",
         [](const CUI_CommandLine& o) {
             EXPECT_EQ(o.full_screen, 1);
             EXPECT_EQ(o.timeline, 0);
         }},
        {"repeated option takes its last value", u"-fullscreenmode=1 -fullscreenmode=0 -u=a -u=b",
         [](const CUI_CommandLine& o) {
             // Unlike fps_rec, which stays at 1 once set, this flag follows its last value.
             EXPECT_EQ(o.full_screen, 0);
             EXPECT_EQ(narrow(o.user), "b");
         }},
        {"nosplash alone has no effect", u"-nosplash=1",
         [](const CUI_CommandLine& o) { EXPECT_EQ(o.no_splash, 0); }},
        {"nosplash with a host", u"-nosplash=1 -h=srv -u=a -pw=b",
         [](const CUI_CommandLine& o) { EXPECT_EQ(o.no_splash, 1); }},
        {"tabs are no delimiters, line feeds are", u"-u=a\t-hide=1\n-h=b",
         [](const CUI_CommandLine& o) {
             // The tab does not end the token, so the rest, "-hide=1" included, becomes part of
             // the user name.
             EXPECT_EQ(narrow(o.user), "a\t-hide=1");
             EXPECT_EQ(o.hide, 0);
             EXPECT_EQ(narrow(o.host), "b");
         }},
        {"after the 259th character nothing counts", u"-u=" + long_tail + u" -h=late",
         [](const CUI_CommandLine& o) {
             // The prefix "-u=" uses three of the counted characters: 259 - 3 leaves 256 of the
             // 300.
             EXPECT_EQ(o.user.size(), kCommandLineMaxChars - 3);
             EXPECT_TRUE(o.host.empty());
         }},
        {"unknown tokens are ignored", u"foo -x=1 -resource",
         [](const CUI_CommandLine& o) {
             // "-resource" shares only its first letters with "-r=" and must not be taken for it.
             EXPECT_TRUE(o.resource_path.empty());
             EXPECT_EQ(o.log_level, 1);
         }},
        {"resource path", u"-r=/opt/lang/uires411.lang",
         [](const CUI_CommandLine& o) { EXPECT_EQ(narrow(o.resource_path), "/opt/lang/uires411.lang"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUI_CommandLine o;
        // A new record for each row, and no settings: a null pointer is allowed and only leaves
        // the panel options unwritten.
        ParseCommandLine(c.line, o, nullptr);
        c.check(o);
    }
}

TEST(CommandLine, PanelOptionsOverwriteTheSettings) {
    platform::testing::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    nvr_ClientSettings settings(tmp.file("operatorconsole.ini"), {});
    // Both settings start opposite to what the line asks, so each check proves a write.
    settings.ShowCameraSelectorPanel = 1;
    settings.ShowLogWindow = 0;
    CUI_CommandLine o;
    ParseCommandLine(u"-camselpanel=0 -eventlog=1", o, &settings);
    EXPECT_EQ(settings.ShowCameraSelectorPanel.load(), 0);
    EXPECT_EQ(settings.ShowLogWindow.load(), 1);
    // Absent options leave the settings alone.
    CUI_CommandLine other;
    // The record is new but the settings are kept, so a default of -1 written by mistake would
    // show here.
    ParseCommandLine(u"-h=x", other, &settings);
    EXPECT_EQ(settings.ShowCameraSelectorPanel.load(), 0);
    EXPECT_EQ(settings.ShowLogWindow.load(), 1);
}

TEST(CommandLine, JoinsArgumentsWithOneBlank) {
    // The first entry is the program name and is left out. The escaped bytes are one UTF-8 letter,
    // which must survive the conversion to UTF-16 and back.
    const char* argv[] = {"OperatorConsole", "-h=a", "-u=\xc3\xa9", "-l=3"};
    EXPECT_EQ(narrow(JoinArguments(4, argv)), "-h=a -u=\xc3\xa9 -l=3");
    EXPECT_TRUE(JoinArguments(1, argv).empty());
}

// The mask is always four stars, so it shows neither the length nor whether a password was given
// at all. Only a token that begins with "-pw=", in either case, is masked, and blanks and line
// feeds stay as they were.
TEST(CommandLine, PasswordsAreMaskedInTheLogLine) {
    const struct {
        const char16_t* line;
        const char* masked;
    } cases[] = {
        {u"-h=a -pw=secret -u=b", "-h=a -pw=**** -u=b"},
        {u"-PW=secret", "-PW=****"},
        {u"-pw=", "-pw=****"},
        {u"-pw=one\n-pw=two  -p=1", "-pw=****\n-pw=****  -p=1"},
        {u"x-pw=notmasked -pwx=no", "x-pw=notmasked -pwx=no"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(MaskPasswords(c.line)), c.masked) << narrow(c.line);
        EXPECT_EQ(narrow(MaskPasswords(c.line)).find("secret"), std::string::npos);
    }
}

TEST(CommandLine, PasswordBytesAreOverwrittenInTheArguments) {
    // Writable strings, because the scrubbing changes the bytes where they lie. The last one holds
    // two options in a single argument, so a password must also be found after a blank inside it.
    std::string a0 = "OperatorConsole", a1 = "-pw=secret", a2 = "-h=srv", a3 = "-u=x -Pw=two";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data()};
    CUI_CommandLine o;
    // Must come before the scrubbing, or the record would receive the stars.
    ParseCommandLine(JoinArguments(4, argv), o, nullptr);
    ScrubPasswordArguments(4, argv);
    // The line holds two passwords, "secret" and "two", and the last one wins.
    EXPECT_EQ(narrow(o.password), "two");  // parsed before the bytes went
    // One star for each byte, six for "secret", so the argument keeps its length, unlike the fixed
    // mask of the log line.
    EXPECT_STREQ(argv[1], "-pw=******");
    EXPECT_STREQ(argv[2], "-h=srv");
    EXPECT_STREQ(argv[3], "-u=x -Pw=***");
}

}  // namespace
