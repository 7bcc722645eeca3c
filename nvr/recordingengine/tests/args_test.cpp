// Option scanner, argument list, and the install command line and account.
#include <gtest/gtest.h>

#include <cstring>

#include "nvr/recordingengine/re_args.h"
#include "nvr/recordingengine/re_service.h"

namespace {

// Every result of scanning `tail` with `options` until the end, as text:
// the letter, then "=arg" for letters that took one.
std::string scan(const char* tail, const char* options) {
    ReArgs a = re_BuildArgs(std::string("CaptureDaemon ") + tail, tail);
    ReGetopt st;
    std::string out;
    for (int i = 0; i < 50; ++i) {
        const int c = re_getopt(st, a.count(), a.list, options);
        if (c == RE_GETOPT_END) break;
        if (!out.empty()) out += ' ';
        out += static_cast<char>(c);
        const char* p = std::strchr(options, c);
        if (c != '?' && p && p[1] == ':') out += "=" + st.arg;
    }
    return out;
}

}  // namespace

TEST(ReArgs, ListSplitsTailAtBlanksTabsAndLineEnds) {
    const ReArgs a = re_BuildArgs("CaptureDaemon -r\t-l 3", " -r\t-l\r\n3  ");
    ASSERT_EQ(a.count(), 4);
    EXPECT_EQ(a.list[0], "CaptureDaemon -r\t-l 3");
    EXPECT_EQ(a.list[1], "-r");
    EXPECT_EQ(a.list[2], "-l");
    EXPECT_EQ(a.list[3], "3");
    EXPECT_EQ(re_BuildArgs("CaptureDaemon", "").count(), 1);
}

TEST(ReArgs, MainQuotesCredentialsWithBlanks) {
    const char* argv[] = {"CaptureDaemon", "-i", "-ur=DOMAIN\\user name", "-pw=secret"};
    const ReArgs a = re_BuildArgsFromMain(4, argv);
    EXPECT_EQ(a.tail, "-i -ur=\"DOMAIN\\user name\" -pw=secret");
    EXPECT_EQ(re_ParseInstallAccount(a.tail).account, "DOMAIN\\user name");
}

TEST(ReGetopt, Rules) {
    struct Case {
        const char* tail;
        const char* options;
        const char* expect;
    };
    const Case cases[] = {
        {"-l 3", "W:l:L", "l=3"},
        {"-l3", "W:l:L", "l=3"},
        {"-l=3", "W:l:L", "l=3"},  // '=' skipped
        {"-l==3", "W:l:L", "l=3"},
        {"-l", "W:l:L", "?"},  // argument missing
        {"-L -l 2", "W:l:L", "L l=2"},
        {"-Ll2", "W:l:L", "L l=2"},  // letters grouped, argument glued
        {"-W nologlimit", "W:l:L", "W=nologlimit"},
        {"--nologlimit -L", "W:l:L", "W=nologlimit L"},  // long word as -W word
        {"-- -L", "W:l:L", ""},                          // "--" ends the options
        {"-x -L", "W:l:L", "? L"},
        {"-xL", "W:l:L", "? L"},         // scanning goes on inside the argument
        {"-:L", "W:l:L", "? L"},         // ':' is never an option
        {"-L word -l 1", "W:l:L", "L"},  // a non-option ends the scan
        {"- -L", "W:l:L", ""},           // a lone "-" ends it too
        {"", "W:l:L", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(scan(c.tail, c.options), c.expect) << c.tail;
}

TEST(ReGetopt, ModeScanLooksAtFirstTokenAndStartupContinues) {
    ReArgs a = re_BuildArgs("CaptureDaemon -sL -l 4", "-sL -l 4");
    ReGetopt st;
    EXPECT_EQ(re_getopt(st, 2, a.list, "rius"), 's');
    // With a count of 2 the mode scan sees nothing further ...
    EXPECT_EQ(re_getopt(st, 2, a.list, "rius"), '?');  // 'L' is no mode letter
    ReGetopt st2;
    EXPECT_EQ(re_getopt(st2, 2, a.list, "rius"), 's');
    // ... while start-up continues after the mode letter with the full count.
    EXPECT_EQ(re_getopt(st2, a.count(), a.list, "W:l:L"), 'L');
    EXPECT_EQ(re_getopt(st2, a.count(), a.list, "W:l:L"), 'l');
    EXPECT_EQ(st2.arg, "4");
    EXPECT_EQ(re_getopt(st2, a.count(), a.list, "W:l:L"), RE_GETOPT_END);
}

TEST(ReInstall, AccountAndPassword) {
    struct Case {
        const char* tail;
        const char* account;
        const char* password;
    };
    const Case cases[] = {
        {"-i -ur=operator", ".\\operator", ""},
        {"-i -ur=operator -pw=pass word", ".\\operator", "pass"},  // unquoted: up to the first blank
        {"-i -ur=\"DOMAIN\\user name\" -pw=x", "DOMAIN\\user name", "x"},
        {"-i -ur=\"op\"", ".\\op", ""},
        {"-i -ur=.\\op", ".\\op", ""},         // has a backslash: kept as is
        {"-ur=first -i -ur=op", ".\\op", ""},  // the first piece is the mode letter
        {"-i -W nologlimit", "", ""},
    };
    for (const auto& c : cases) {
        const ReInstallAccount a = re_ParseInstallAccount(c.tail);
        EXPECT_EQ(a.account, c.account) << c.tail;
        EXPECT_EQ(a.password, c.password) << c.tail;
    }
}

TEST(ReInstall, ServiceCommandLines) {
    struct Case {
        const char* tail;
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {"-i", {"-s"}},
        {"-iL", {"-s", "-L"}},
        {"-Li", {"-s", "-L"}},
        {"-i -W nologlimit -l 3", {"-s", "-W", "nologlimit", "-l", "3"}},
        {"-i -ur=operator -pw=secret -l 2", {"-s", "-l", "2"}},
        {"-i -ur=\"DOMAIN\\user name\" -l 2", {"-s", "-l", "2"}},  // the quoted rest is no option
        {"-i -highloadduration120", {"-s", "-highloadduration120"}},
        {"--i -l 1", {"-s", "-l", "1"}},  // a first token of two hyphens adds nothing
    };
    for (const auto& c : cases) {
        const ReArgs a = re_BuildArgs(std::string("CaptureDaemon ") + c.tail, c.tail);
        EXPECT_EQ(re_ServiceArguments(a), c.expect) << c.tail;
    }
}
