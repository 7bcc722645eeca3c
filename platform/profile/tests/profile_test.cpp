// INI files read as the private-profile functions read them, and edited so
// that nothing but the edited lines changes.
#include "platform/profile/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <fstream>

#include "platform/testing/temp_dir.h"

namespace platform::profile {
namespace {

using platform::testing::read_text;

// As a Windows program leaves such a file: CRLF, a preamble, comments, names
// in other letter case, a duplicate key and a duplicate section, quotes,
// blanks around "=", a line without "=", an unknown section.
const std::string kWindowsFile =
    "; written by hand\r\n"
    "orphan=before any section\r\n"
    "[Storage Server]\r\n"
    "hostname = nvr-main \r\n"
    "HOSTNAME=second\r\n"
    "Port=\"8080\"\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "; a comment = not a key\r\n"
    "\r\n"
    "[Unknown Things]\r\n"
    "Alpha=1\r\n"
    "[storage server]\r\n"
    "Extra=hidden by the first section\r\n";

// Covers lookups on a parsed document that is never edited, ending with the proof that parsing and
// writing give back the same bytes.
TEST(ProfileRead, AsThePrivateProfileFunctions) {
    const ProfileDocument doc = ProfileDocument::parse(kWindowsFile);
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> value;
    };
    // An empty optional means the lookup finds nothing, which the table keeps apart from the empty
    // string expected for "Empty=".
    const Case cases[] = {
        {"Storage Server", "Hostname", "nvr-main"},  // first match, trimmed, any case
        {"STORAGE SERVER", "port", "8080"},          // quotes dropped
        {"Storage Server", "Empty", ""},             // present and empty
        {"Storage Server", "NoEquals", std::nullopt},
        {"Storage Server", "; a comment", std::nullopt},
        {"Storage Server", "Extra", std::nullopt},  // only the first section of a name counts
        {"Unknown Things", "alpha", "1"},
        {"", "orphan", std::nullopt},
        {"Missing", "Hostname", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(doc.get(c.section, c.key), c.value) << c.section << "/" << c.key;
    // The second "[storage server]" adds no entry, because it differs from the first in letter
    // case only.
    EXPECT_EQ(doc.sections(), (std::vector<std::string>{"Storage Server", "Unknown Things"}));
    // Both spellings of the duplicate key are listed, and so is the line without "="; the comment
    // is not, although it contains "=".
    EXPECT_EQ(doc.keys("storage server"),
              (std::vector<std::string>{"hostname", "HOSTNAME", "Port", "Empty", "NoEquals"}));
    EXPECT_EQ(doc.bytes(), kWindowsFile);
    EXPECT_FALSE(doc.changed());
}

// Runs single edits and compares the whole file each time, so an unwanted change in another line
// fails the case too.
TEST(ProfileEdit, OnlyTheEditedLinesChange) {
    struct Case {
        const char* name;
        std::function<void(ProfileDocument&)> edit;
        std::string expected;
    };
    // The expected texts are made by patching kWindowsFile in the one place the edit should touch.
    // The lengths in the patches count characters of that file and must follow it when it changes.
    const Case cases[] = {
        {"same value", [](ProfileDocument& d) { ASSERT_TRUE(d.set("storage server", "PORT", "8080")); },
         kWindowsFile},
        {"value in place, the file's spelling kept",
         [](ProfileDocument& d) { ASSERT_TRUE(d.set("STORAGE SERVER", "HostName", "other")); },
         [] {
             std::string s = kWindowsFile;
             // The 20 characters include the blank at the end of the line, which goes with the old
             // value; the blanks around "=" stay.
             s.replace(s.find("hostname = nvr-main "), 20, "hostname = other");
             return s;
         }()},
        {"new key after the section's last line, before its blank lines",
         [](ProfileDocument& d) { ASSERT_TRUE(d.set("Storage Server", "New", "v")); },
         [] {
             std::string s = kWindowsFile;
             // The search hits the line end of the comment, and the 2 steps over it. The new key
             // lands between that comment and the blank line.
             s.insert(s.find("\r\n\r\n[Unknown") + 2, "New=v\r\n");
             return s;
         }()},
        {"new section at the end", [](ProfileDocument& d) { ASSERT_TRUE(d.set("Fresh", "K", "1")); },
         kWindowsFile + "[Fresh]\r\nK=1\r\n"},
        {"a line without = gets its value",
         [](ProfileDocument& d) { ASSERT_TRUE(d.set("Storage Server", "noequals", "7")); },
         [] {
             std::string s = kWindowsFile;
             // Replaces the 8 letters and leaves the line end. The result has the caller's
             // lower-case spelling, since a line without "=" is written anew.
             s.replace(s.find("NoEquals\r\n"), 8, "noequals=7");
             return s;
         }()},
        {"key deleted with its duplicates",
         [](ProfileDocument& d) { EXPECT_TRUE(d.remove("Storage Server", "Hostname")); },
         [] {
             std::string s = kWindowsFile;
             // 22 is the 20 characters of the line plus its CRLF; the duplicate below has 15 plus
             // 2, so 17.
             s.erase(s.find("hostname = nvr-main \r\n"), 22);
             s.erase(s.find("HOSTNAME=second\r\n"), 17);
             return s;
         }()},
        {"section deleted", [](ProfileDocument& d) { EXPECT_TRUE(d.remove_section("unknown things")); },
         [] {
             std::string s = kWindowsFile;
             // The header line takes 18 characters and "Alpha=1" with its CRLF takes 9, together
             // 27. The section behind it must stay.
             s.erase(s.find("[Unknown Things]\r\nAlpha=1\r\n"), 27);
             return s;
         }()},
    };
    for (const Case& c : cases) {
        // A fresh document per case keeps one edit from showing up in the next.
        ProfileDocument doc = ProfileDocument::parse(kWindowsFile);
        c.edit(doc);
        EXPECT_EQ(doc.bytes(), c.expected) << c.name;
    }
}

TEST(ProfileEdit, NewFilesAndLineEnds) {
    ProfileDocument fresh;
    ASSERT_TRUE(fresh.set("A", "x", "1"));
    ASSERT_TRUE(fresh.set("B", "y", ""));
    // Section A is no longer the last one here, so this key has to go in before "[B]" and not at
    // the end of the document.
    ASSERT_TRUE(fresh.set("A", "z", "2"));
    EXPECT_EQ(fresh.bytes(), "[A]\r\nx=1\r\nz=2\r\n[B]\r\ny=\r\n");
    // An empty value counts as present, and both names are found in other letter case.
    EXPECT_EQ(fresh.get("b", "Y"), "");

    // LF files stay LF; a last line without its end gets one before new lines.
    ProfileDocument lf = ProfileDocument::parse("[A]\nx=1");
    // "x=1" has no line end in the input. It must get "\n", taken from the header line, before
    // "y=2" can follow.
    ASSERT_TRUE(lf.set("A", "y", "2"));
    ASSERT_TRUE(lf.set("C", "z", "3"));
    EXPECT_EQ(lf.bytes(), "[A]\nx=1\ny=2\n[C]\nz=3\n");

    // Every entry breaks one rule for names or values. "S\n" shows that trimming does not remove a
    // line break, and the explicit length 3 keeps the NUL inside the string.
    ProfileDocument doc;
    for (const auto& [section, key, value] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"", "k", "v"}, {"S", "", "v"}, {"S]x", "k", "v"}, {"S", "k=1", "v"}, {"S", ";k", "v"},
             {"S", "[k", "v"}, {"S", "k", "a\r\nb"}, {"S\n", "k", "v"}, {"S", "k", std::string("a\0b", 3)}})
        EXPECT_FALSE(doc.set(section, key, value)) << section << "/" << key;
    // Refused calls must leave no trace, not even the section header.
    EXPECT_EQ(doc.bytes(), "");
}

TEST(ProfileEncoding, Utf16AndLegacyBytesRoundTrip) {
    // "[Sec]\r\nName=Jürgen\r\n" in UTF-16 little-endian with its BOM.
    const std::u16string text = u"[Sec]\r\nName=J\u00fcrgen\r\n";
    // The BOM FF FE and then the low byte first: the letter U+00FC becomes FC 00. The bytes are
    // put together by hand so that the test does not rely on the code it checks.
    std::string le = "\xFF\xFE";
    for (char16_t u : text) {
        le += char(u & 0xFF);
        le += char(u >> 8);
    }
    ProfileDocument doc = ProfileDocument::parse(le);
    EXPECT_EQ(doc.encoding(), ProfileEncoding::Utf16Le);
    EXPECT_EQ(doc.get("sec", "name"), "J\xc3\xbcrgen");
    EXPECT_EQ(doc.bytes(), le);
    // These three UTF-8 bytes are U+65E5. The new line has to come out as UTF-16 like the rest, in
    // the form built below.
    ASSERT_TRUE(doc.set("Sec", "Other", "\xe6\x97\xa5"));
    const std::u16string more = text + u"Other=\u65e5\r\n";
    std::string le_more = "\xFF\xFE";
    for (char16_t u : more) {
        le_more += char(u & 0xFF);
        le_more += char(u >> 8);
    }
    EXPECT_EQ(doc.bytes(), le_more);

    // The same text with the BOM and the bytes of each unit swapped must read the same.
    std::string be = "\xFE\xFF";
    for (char16_t u : text) {
        be += char(u >> 8);
        be += char(u & 0xFF);
    }
    EXPECT_EQ(ProfileDocument::parse(be).get("Sec", "Name"), "J\xc3\xbcrgen");

    // A UTF-8 BOM is kept; a code page 1252 line reads as UTF-8 and its bytes stay.
    const std::string legacy = "\xEF\xBB\xBF[Sec]\r\nName=J\xfcrgen\r\n";
    ProfileDocument l = ProfileDocument::parse(legacy);
    // The single byte FC is no valid UTF-8, so the value is read as code page 1252 and comes back
    // as the two bytes C3 BC.
    EXPECT_EQ(l.get("Sec", "Name"), "J\xc3\xbcrgen");
    ASSERT_TRUE(l.set("Sec", "X", "1"));
    // Adding a line leaves the byte FC in the old one unconverted.
    EXPECT_EQ(l.bytes(), legacy + "X=1\r\n");
}

TEST(ProfileText, LeadingNumberAsWindowsReadsIt) {
    // "- 5" gives 0 because digits must follow the sign directly, and "3.9" stops at the point.
    // The long numbers check that the result stays at the limit instead of wrapping around.
    const std::pair<const char*, int32_t> cases[] = {
        {"42", 42},         {" \t-17xyz", -17},        {"+7", 7},          {"abc", 0},
        {"", 0},            {"3.9", 3},                {"- 5", 0},         {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN}, {"-2147483648", INT_MIN}, {"2147483647", INT_MAX},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(profile_text_to_int(text), value) << text;
}

class ProfileFile : public platform::testing::TempDirTest {};

// Follows one file from missing, through creation and a delete, to a refused write; each step
// builds on the state left by the one before.
TEST_F(ProfileFile, SavedAtomicallyWithTheFolderChain) {
    const auto path = tmp_.path() / "a" / "b" / "settings.ini";
    // Neither the file nor its folders exist yet, so both readers must give their defaults.
    EXPECT_EQ(get_profile_string(path, "S", "K", "dflt"), "dflt");
    EXPECT_EQ(get_profile_int(path, "S", "N", -3), -3);
    ProfileDocument missing;
    EXPECT_EQ(load_profile(path, missing), std::errc::no_such_file_or_directory);

    // An error code converts to true when it holds an error, so ASSERT_FALSE means success here.
    ASSERT_FALSE(write_profile_string(path, "S", "K", "v1"));
    ASSERT_FALSE(write_profile_string(path, "S", "N", " 12 apples"));
    // The blank before 12 is written as given; the readers trim it, which is why the number below
    // is still found.
    EXPECT_EQ(read_text(path), "[S]\r\nK=v1\r\nN= 12 apples\r\n");
    EXPECT_EQ(get_profile_string(path, "s", "k", ""), "v1");
    EXPECT_EQ(get_profile_int(path, "S", "N", 0), 12);
    struct stat st {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    // The new folder is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An existing file keeps its mode; the delete leaves no temporary file behind.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_FALSE(write_profile_string(path, "S", "K", std::nullopt));
    EXPECT_EQ(read_text(path), "[S]\r\nN= 12 apples\r\n");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The delete replaces the file by a new one, so 0640 survives only if the mode was carried
    // over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path.parent_path())) ++entries;
    // The one entry is settings.ini itself.
    EXPECT_EQ(entries, 1u);

    // The refusal comes from set(), before anything is saved.
    EXPECT_EQ(write_profile_string(path, "S", "bad=key", "v"), std::errc::invalid_argument);
}

}  // namespace
}  // namespace platform::profile
