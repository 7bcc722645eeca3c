// DepotSetup's checks: host names, the settings page's validation with the
// message and focus of each failure, the drive-limit display and storing,
// the add-user checks and the login against an htdigest-made users file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "nvr/depotsetup/core/ssc_settings.h"
#include "nvr/depotsetup/logic/ssc_checks.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"

namespace {

using platform::text::utf8_to_utf16;

}  // namespace

// Runs the rule functions directly on data built in memory, with no window. Most of the tests walk
// a table: a row goes in, and the returned message number, insert and focus field, or shown text,
// are compared with the row's expectations, 0 standing for no message. The rows sit in pairs
// around a bound where there is one, so a limit moved by one fails. The login test differs: it has
// htdigest write a users file under a temporary DAZ_ROOT, reads it back and then logs in against
// the list in memory.
TEST(SscChecks, HostNamesFollowTheHostAndDottedAddressRules) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"192.168.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"mail-1.example.com", true},
        {"1host.2a", true},
        {"10.0.0.mail", true},
        {"host.", true},
        {".host", true},
        {"smtp", true},
        {"under_score", true},
        {"1.2.3", false},
        {"1.2.3.256", false},
        {"1.2.3.4.5", false},
        {"mail.example.2", false},
        {"a..b", false},
        {"", false},
        {"host name", false},
        {"h\xc3\xa9te", false},
        {"1.2..3", false},
        {"12345", false},
    };
    // The conversion makes the two bytes \xc3\xa9 one non-ASCII letter, which is refused. Among
    // the rows, a name whose last label is all digits passes only as four numbers up to 255:
    // "mail.example.2" and "12345" fail, while "10.0.0.mail" and "1host.2a" pass because their
    // last label holds a letter.
    for (const Case& c : cases) EXPECT_EQ(SSC_IsValidHostName(utf8_to_utf16(c.text)), c.valid) << c.text;
    // One label may have 63 characters, the DNS limit, and 64 is one too many. The short ".b"
    // keeps the whole name far below the total limit, so only the label length decides.
    EXPECT_TRUE(SSC_IsValidHostName(std::u16string(63, u'a') + u".b"));
    EXPECT_FALSE(SSC_IsValidHostName(std::u16string(64, u'a') + u".b"));
    // Each round adds 8 characters, so the loop stops at exactly 256, the last one a dot. Labels
    // of 7 keep the label limit out of play, and "host." above shows that a final dot alone is
    // accepted, so the 256 case fails by its length.
    std::u16string long_name;
    while (long_name.size() < 256) long_name += u"abcdefg.";
    EXPECT_FALSE(SSC_IsValidHostName(long_name.substr(0, 256)));
    EXPECT_TRUE(SSC_IsValidHostName(long_name.substr(0, 255)));
}

TEST(SscChecks, SettingsPageReportsEachFailureWithItsFocus) {
    // A fresh valid page for every row. A row then spoils one thing, so the message it gets can
    // only come from that change. The limit of 32 is itself the lowest accepted number of MB.
    auto page = [] {
        SSC_SettingsPageData p;
        p.name = u"Depot";
        p.history_value = u"7";
        p.low_disk = u"10";
        p.shown_drive = 'C';
        p.limit_enabled = true;
        p.limit_value = u"32";
        return p;
    };
    // The lambdas capture nothing and so convert to the plain function pointer. The insert is the
    // bound named in the text: 1 for message 311, 100 for 132, 0 for 131, 32 for 314. Units count
    // too: 13 weeks are 91 days and fail like "91", while 1 GB is 1024 MB and passes although the
    // typed number is below 32.
    struct Case {
        const char* what;
        void (*change)(SSC_SettingsPageData&);
        int message;
        std::optional<int> insert;
        SSC_Field focus;
    } cases[] = {
        {"good", [](SSC_SettingsPageData&) {}, 0, {}, SSC_Field::None},
        {"90 days", [](SSC_SettingsPageData& p) { p.history_value = u"90"; }, 0, {}, SSC_Field::None},
        {"empty history",
         [](SSC_SettingsPageData& p) { p.history_value.clear(); },
         310,
         {},
         SSC_Field::HistoryValue},
        {"0 days", [](SSC_SettingsPageData& p) { p.history_value = u"0"; }, 311, 1, SSC_Field::HistoryValue},
        {"91 days",
         [](SSC_SettingsPageData& p) { p.history_value = u"91"; },
         322,
         {},
         SSC_Field::HistoryValue},
        {"13 weeks",
         [](SSC_SettingsPageData& p) { p.history_value = u"13", p.history_unit = 1; },
         322,
         {},
         SSC_Field::HistoryValue},
        {"empty low disk", [](SSC_SettingsPageData& p) { p.low_disk.clear(); }, 130, {}, SSC_Field::LowDisk},
        {"low disk 0", [](SSC_SettingsPageData& p) { p.low_disk = u"0"; }, 0, {}, SSC_Field::None},
        {"low disk 100", [](SSC_SettingsPageData& p) { p.low_disk = u"100"; }, 0, {}, SSC_Field::None},
        {"low disk 101", [](SSC_SettingsPageData& p) { p.low_disk = u"101"; }, 132, 100, SSC_Field::LowDisk},
        {"low disk -1", [](SSC_SettingsPageData& p) { p.low_disk = u"-1"; }, 131, 0, SSC_Field::LowDisk},
        {"empty limit",
         [](SSC_SettingsPageData& p) { p.limit_value.clear(); },
         313,
         {},
         SSC_Field::DriveLimit},
        {"31 MB", [](SSC_SettingsPageData& p) { p.limit_value = u"31"; }, 314, 32, SSC_Field::DriveLimit},
        {"1 GB",
         [](SSC_SettingsPageData& p) { p.limit_value = u"1", p.limit_unit = 1; },
         0,
         {},
         SSC_Field::None},
        {"limit off",
         [](SSC_SettingsPageData& p) { p.limit_value = u"1", p.limit_enabled = false; },
         0,
         {},
         SSC_Field::None},
        {"empty name", [](SSC_SettingsPageData& p) { p.name.clear(); }, 309, {}, SSC_Field::Name},
        {"21 characters",
         [](SSC_SettingsPageData& p) { p.name = std::u16string(21, u'n'); },
         309,
         {},
         SSC_Field::Name},
        {"20 characters",
         [](SSC_SettingsPageData& p) { p.name = std::u16string(20, u'n'); },
         0,
         {},
         SSC_Field::None},
    };
    for (const Case& c : cases) {
        SSC_SettingsPageData p = page();
        c.change(p);
        const SSC_Check r = SSC_ValidateSettingsPage(p);
        EXPECT_EQ(r.message, c.message) << c.what;
        // An empty insert must match an empty one, so a message that gains a number it should not
        // have fails as well.
        EXPECT_EQ(r.insert, c.insert) << c.what;
        EXPECT_EQ(r.focus, c.focus) << c.what;
    }
    // Switching drives applies the empty-field rule whatever the check box says.
    SSC_SettingsPageData p = page();
    p.limit_enabled = false, p.limit_value.clear();
    // The same page gives both results: with true, for a drive switch, the empty limit is reported
    // although the limit is off; with false the cleared check box skips it.
    EXPECT_EQ(SSC_CheckDiskSpace(p, true).message, 313);
    EXPECT_TRUE(SSC_CheckDiskSpace(p, false).ok());
}

TEST(SscChecks, DriveLimitsShowInTheirUnitAndLandOnTheirLetter) {
    // GB is shown only for an exact multiple: 1536 MB stays in MB, and one byte above 1 GB shows
    // as 1024 MB, the odd byte dropped. Zero has no size to judge by, so at_start decides: GB at
    // the start, MB later.
    struct Case {
        uint64_t bytes;
        bool at_start;
        const char16_t* value;
        int unit;
    } cases[] = {
        {uint64_t(2) << 30, true, u"2", 1},
        {0, true, u"0", 1},
        {0, false, u"0", 0},
        {uint64_t(2) << 30, false, u"2", 1},
        {uint64_t(1536) << 20, true, u"1536", 0},
        {(uint64_t(1) << 30) + 1, true, u"1024", 0},
    };
    for (const Case& c : cases) {
        std::u16string value;
        // No row expects -1, so a unit that is never set fails the comparison.
        int unit = -1;
        SSC_ShowLimit(c.bytes, c.at_start, value, unit);
        EXPECT_EQ(value, c.value) << c.bytes << " " << c.at_start;
        EXPECT_EQ(unit, c.unit) << c.bytes << " " << c.at_start;
    }

    // A drive of the file that gets no list item must not shift the others.
    SSC_DriveList drives = {
        {'C', 0, false, {}, {}, {}}, {'E', 0, false, {}, {}, {}}, {'F', 0, false, {}, {}, {}}};
    EXPECT_EQ(SSC_DriveItemText(drives[0], 3), u"C:[local]");
    EXPECT_EQ(SSC_DriveItemText(drives[1], 5), u"");  // a CD drive without folder: no item
    SSC_SettingsPageData p;
    // F would be the second list item, as E has none, but it is the third drive of the file.
    // Storing by item position would put the 40 MB, 40 << 20 bytes, into drives[1], which is why
    // E's limit is checked to be still 0.
    p.shown_drive = 'F', p.limit_enabled = true, p.limit_value = u"40", p.limit_unit = 0;
    ASSERT_TRUE(SSC_StoreShownDrive(drives, p));
    EXPECT_EQ(drives[2].limit, uint64_t(40) << 20);
    EXPECT_TRUE(drives[2].limit_enabled);
    EXPECT_EQ(drives[1].limit, 0u);
    // A letter that is not in the list is reported by false.
    p.shown_drive = 'Q';
    EXPECT_FALSE(SSC_StoreShownDrive(drives, p));

    // With a folder set the text says network whichever of the two drive types, 1 or 3, is passed
    // in.
    SSC_Drive net{'Z', 0, false, "\\\\server\\share", {}, {}};
    EXPECT_EQ(SSC_DriveItemText(net, 1), u"Z:[network]");
    EXPECT_EQ(SSC_DriveItemText(net, 3), u"Z:[network]");

    // The old span is 7 * 86400 = 604800 seconds. Six days are 518400 and shorten it; one week is
    // the same 604800, and equal is not shortened.
    EXPECT_TRUE(SSC_IsHistoryShortened(u"6", 0, 7 * 86400));
    EXPECT_FALSE(SSC_IsHistoryShortened(u"1", 1, 7 * 86400));
}

TEST(SscChecks, UserEntryChecksInTheirOrder) {
    std::vector<SSC_User> users = {{"alice", "", "0123", false}, {"operator-2", "", "4567", false}};
    // An empty password passes only where changed is false, as for alice being edited; when adding
    // it gives 305. The 21-letter name gets the same 303 as an empty one. "operator-2" gives 304
    // even though it is the edited user's own stored name.
    struct Case {
        const char16_t* name;
        const char16_t* password;
        const char16_t* confirmation;
        bool changed;
        int editing;  // index, -1 adding
        int message;
        SSC_Field focus;
    } cases[] = {
        {u"bob", u"pw_1", u"pw_1", true, -1, 0, SSC_Field::None},
        {u"Alice", u"pw", u"pw", true, -1, 0, SSC_Field::None},  // names compare case-sensitively
        {u"alice", u"pw", u"pw", true, -1, 300, SSC_Field::UserName},
        {u"alice", u"", u"", false, 0, 0, SSC_Field::None},
        {u"", u"pw", u"pw", true, -1, 303, SSC_Field::UserName},
        {u"abcdefghijklmnopqrstu", u"pw", u"pw", true, -1, 303, SSC_Field::UserName},
        {u"operator-2", u"pw", u"pw", true, 1, 304, SSC_Field::UserName},
        {u"bob", u"pw", u"pW", true, -1, 302, SSC_Field::Password},
        {u"bob", u"", u"", true, -1, 305, SSC_Field::Password},
        {u"bob", u"p w", u"p w", true, -1, 306, SSC_Field::Password},
        {u"bob", u"p\u00e9", u"p\u00e9", true, -1, 306, SSC_Field::Password},
    };
    for (const Case& c : cases) {
        // The pointer tells which user is being edited, so that the own name is no duplicate:
        // "alice" passes with index 0 and gives 300 with -1, which becomes null. It points into
        // users, which therefore must not grow during the loop.
        const SSC_Check r = SSC_CheckUserEntry(c.name, c.password, c.confirmation, c.changed, users,
                                               c.editing < 0 ? nullptr : &users[size_t(c.editing)]);
        EXPECT_EQ(r.message, c.message) << platform::text::utf16_to_utf8(c.name);
        EXPECT_EQ(r.focus, c.focus) << platform::text::utf16_to_utf8(c.name);
    }
}

// The login against a users file htdigest made, with the administrator in the groups file.
TEST(SscChecks, LoginAcceptsAnAdministratorsDigestOnly) {
    NVR_REQUIRE_TOOL("htdigest");
    platform::testing::TempDir tmp;
    ::setenv("DAZ_ROOT", tmp.path().c_str(), 1);
    std::filesystem::create_directories(tmp.path() / "conf");
    const std::string users = (tmp.path() / "conf/nvr_users.txt").string();
    int status = -1;
    // htdigest asks for the password twice, hence the two lines. Only this call has -c, which
    // creates the file anew; on the second call it would drop admin again.
    platform::testing::run(
        "printf 'Secret_1\\nSecret_1\\n' | htdigest -c " + users + " HALVINVR admin >/dev/null 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    platform::testing::run("printf 'pw\\npw\\n' | htdigest " + users + " HALVINVR viewer >/dev/null 2>&1",
                           &status);
    ASSERT_EQ(status, 0);
    // The unnamed stream is closed at the end of the statement, so the file is complete before it
    // is read below.
    std::ofstream(tmp.path() / "conf/nvr_groups.txt") << "nvr_admin: admin\n";
    SSC_UserFiles files;
    ASSERT_TRUE(files.SSC_ReadUserFiles(kSscUsersFile, kSscGroupsFile));
    ::unsetenv("DAZ_ROOT");
    ASSERT_TRUE(SSC_HasAdministrator(files.users));
    EXPECT_TRUE(SSC_LoginAccepted(files.users, u"admin", u"Secret_1"));
    // The digest covers user name, realm and password, so a changed case in either the name or the
    // password is refused.
    EXPECT_FALSE(SSC_LoginAccepted(files.users, u"Admin", u"Secret_1"));
    EXPECT_FALSE(SSC_LoginAccepted(files.users, u"admin", u"secret_1"));
    EXPECT_FALSE(SSC_LoginAccepted(files.users, u"viewer", u"pw"));  // not an administrator
    EXPECT_FALSE(SSC_LoginAccepted(files.users, u"", u""));
}
