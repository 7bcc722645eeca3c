// The command-line routines against the C runtime's documented splitting
// examples, Python's list2cmdline (an independent producer of the same
// quoting), round trips of our own quoting, the option finder and the
// password mask and scrub.
#include "platform/cmdline/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"

namespace {

using namespace platform::cmdline;
using platform::text::utf16_to_utf8;
using platform::text::utf8_to_utf16;

// Checks the split, the quoting, the option finder and the password routines with tables of inputs
// and expected results. One set of argument lists feeds two directions: Python quotes them and the
// split reads them back, then our own quoting does the same. The 16-bit results are narrowed to
// UTF-8 first, so that both overloads can be compared with one set of expected strings and
// failures print readably.
std::vector<std::string> narrow_all(const std::vector<std::u16string>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(utf16_to_utf8(s));
    return out;
}

TEST(CmdlineSplit, MicrosoftExamples) {
    // The C runtime's documented table, plus the rules' corners.
    const struct {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {R"("abc" d e)", {"abc", "d", "e"}},
        {R"(a\\b d"e f"g h)", {R"(a\\b)", "de fg", "h"}},
        {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
        {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
        {R"(a"b"" c d)", {R"(ab" c d)"}},
        {"", {}},
        {" \t ", {}},
        {R"("")", {""}},
        {"a\tb  c", {"a", "b", "c"}},
        {R"(a\ b\)", {R"(a\)", R"(b\)"}},
        {R"("open quote runs to the end)", {"open quote runs to the end"}},
        {R"(-pwc"my pass" -user\"x)", {"-pwcmy pass", R"(-user"x)"}},
    };
    // Each line goes through the char and the char16_t overload, so the two instantiations of the
    // template are held to the same table.
    for (const auto& c : cases) {
        EXPECT_EQ(SplitMsCrt(std::string_view(c.line)), c.args) << c.line;
        EXPECT_EQ(narrow_all(SplitMsCrt(utf8_to_utf16(c.line))), c.args) << c.line;
    }
}

// Covers the values that are hard to quote: empty, blanks only, a tab, trailing backslashes,
// quotes at either end and text outside ASCII. No value may hold a line feed, because the Python
// test reads one list per output line.
const std::vector<std::vector<std::string>> kArgumentLists = {
    {"plain", "two words", ""},
    {R"(back\slash)", R"(trailing\)", R"(trailing two\\)", R"(quote"inside)", R"(\"both)"},
    {"tab\there", R"(" leading quote)", R"(end quote")", "\xe3\x82\xab\xe3\x83\xa1\xe3\x83\xa9 1"},
    {R"(\\server\share\)", R"(a\\"b)", "  ", "\"\""},
};

TEST(CmdlineSplit, PythonList2cmdlineSplitsBack) {
    NVR_REQUIRE_TOOL("python3");
    platform::testing::TempDir tmp;
    // The lists go to Python as one JSON file; its lines come back on stdout, one per list.
    auto json_string = [](const std::string& a) {
        std::string out = "\"";
        for (char c : a) {
            // JSON does not allow a raw tab inside a string. It is the only control character in
            // the lists; a value with another one would need its own escape here.
            if (c == '\t') {
                out += "\\t";
                continue;
            }
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string json = "[";
    for (const auto& args : kArgumentLists) {
        // The size is 1 only while the text is just the opening bracket, so the first list gets no
        // comma before it.
        json += json.size() > 1 ? ",[" : "[";
        for (size_t i = 0; i < args.size(); ++i) json += (i ? "," : "") + json_string(args[i]);
        json += "]";
    }
    json += "]";
    const std::string file = tmp.file("args.json");
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(json.data(), 1, json.size(), f);
    std::fclose(f);
    int status = -1;
    // The \n is a real line break in the script, needed because Python does not accept a for
    // statement after a semicolon on the same line. The script stands in single quotes for the
    // shell and therefore uses only double quotes itself. The values travel in the file, so the
    // shell does not touch their quotes and backslashes.
    const std::string out = platform::testing::run(
        "python3 -c 'import json,subprocess,sys\nfor a in json.load(open(sys.argv[1], encoding=\"utf-8\")): "
        "print(subprocess.list2cmdline(a))' '" +
            file + "'",
        &status);
    ASSERT_EQ(status, 0) << out;
    size_t at = 0;
    for (const auto& args : kArgumentLists) {
        // print ends each list with one line feed, so the text from at up to the next one is
        // exactly one quoted command line.
        const size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << out;
        const std::string line = out.substr(at, end - at);
        EXPECT_EQ(SplitMsCrt(std::string_view(line)), args) << line;
        at = end + 1;
    }
}

TEST(CmdlineQuote, ValuesComeBackUnchangedAlsoGluedToAnOption) {
    for (const auto& args : kArgumentLists) {
        std::string line, glued;
        for (const auto& a : args) {
            // A quoted value has at least two characters when the value is empty, so line is empty
            // only before the first value and no separator is lost.
            line += (line.empty() ? "" : " ") + QuoteMsCrt(std::string_view(a));
            // Here the quotes open in the middle of a token: an empty value gives -x"" and must
            // come back as plain -x.
            glued += " -x" + QuoteMsCrt(std::string_view(a));
            EXPECT_EQ(SplitMsCrt(QuoteMsCrt(utf8_to_utf16(a))), std::vector<std::u16string>{utf8_to_utf16(a)}) << a;
        }
        EXPECT_EQ(SplitMsCrt(std::string_view(line)), args) << line;
        std::vector<std::string> want;
        for (const auto& a : args) want.push_back("-x" + a);
        EXPECT_EQ(SplitMsCrt(std::string_view(glued)), want) << glued;
    }
    EXPECT_EQ(QuoteMsCrt(std::string_view("simple")), "simple");
    EXPECT_EQ(QuoteMsCrt(std::string_view("")), "\"\"");
    // The value ends in one backslash and is quoted because of its blank; the backslash is doubled
    // so that it does not escape the closing quote.
    EXPECT_EQ(QuoteMsCrt(std::string_view(R"(a b\)")), R"("a b\\")");
}

TEST(CmdlineFind, OptionsOnlyAtTokenStartsLongestNameFirst) {
    // Holds both -pp and -ppwc, so a shorter name that begins a longer one is put to the test.
    constexpr std::u16string_view table[] = {u"-solo", u"-L", u"-vh", u"-hp", u"-ph", u"-pp", u"-puser",
                                             u"-ppwc", u"-user", u"-pwc", u"-adPath"};
    const struct {
        const char16_t* line;
        const char16_t* name;
        long at;  // -1: not found
    } cases[] = {
        {u"-vhcam -hp80", u"-hp", 10},
        {u"-pwctop-phrase -hp80", u"-ph", -1},      // inside a value
        {u"-pwcx-solo", u"-solo", -1},              // glued inside a token
        {u"-ppwcpw -pp8080", u"-pp", 11},          // "-ppwc" is not "-pp"
        {u"-ppwcpw", u"-pp", -1},
        {u"-user\"a -hp1\" -hp2", u"-hp", 17},      // the first "-hp" is quoted
        {u"\t-L", u"-L", 3},
        {u"-l", u"-L", -1},                         // case counts
        {u"x -adPath\"a b\"", u"-adPath", 9},
    };
    for (const auto& c : cases) {
        // The expected number is the place after the name: in "-vhcam -hp80" the token starts at 7
        // and the name has 3 characters, giving 10.
        const size_t at = FindOption(c.line, c.name, table);
        EXPECT_EQ(at == std::u16string_view::npos ? -1L : long(at), c.at) << utf16_to_utf8(c.line);
    }
    // The quoted part starts at 3, and the blank inside it starts no token, so the next start is
    // 9.
    EXPECT_EQ(TokenStarts(u" a \"b c\" d"), (std::vector<size_t>{1, 3, 9}));
}

// These arrays have static storage because a PasswordRule only holds a span over its names and
// must not outlive them.
constexpr std::string_view kToolPasswords[] = {"-pwc", "-ppwc"};
constexpr std::string_view kViewerPasswords[] = {"-pw="};

TEST(CmdlinePasswords, MaskKeepsTheNameAndHidesTheWholeToken) {
    const PasswordRule tools{kToolPasswords, false, true};
    // Ignores case and splits without quoting, so a line feed separates the two passwords in the
    // last case.
    const PasswordRule viewer{kViewerPasswords, true, false};
    const struct {
        const PasswordRule* rule;
        const char16_t* line;
        const char* masked;
    } cases[] = {
        {&tools, u"-vhcam -pwc\"a b\" -userx", "-vhcam -pwc**** -userx"},
        {&tools, u"-ppwcsecret -pwcs", "-ppwc**** -pwc****"},
        {&tools, u"-PWCnot x-pwcnot", "-PWCnot x-pwcnot"},
        {&viewer, u"-h=a -PW=secret -u=b", "-h=a -PW=**** -u=b"},
        {&viewer, u"-pw=one\n-pw=two", "-pw=****\n-pw=****"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf16_to_utf8(MaskPasswords(c.line, *c.rule)), c.masked) << utf16_to_utf8(c.line);
}

TEST(CmdlinePasswords, ScrubCoversAQuotedValueAcrossArguments) {
    std::string a0 = "tool", a1 = "-pwc\"my", a2 = "pass\"", a3 = "-userx", a4 = "-ppwc\\\"q";
    // The strings are separate writable buffers, as the scrub writes through these pointers;
    // string literals could not be used.
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data()};
    const std::u16string line = Join(5, argv);
    ScrubPasswordArguments(5, argv, PasswordRule{kToolPasswords, false, true});
    EXPECT_EQ(utf16_to_utf8(line), "-pwc\"my pass\" -userx -ppwc\\\"q");  // Join copied first
    // The name and the length of each argument stay as they were: only the three bytes after -pwc,
    // the quote among them, turn into stars.
    EXPECT_STREQ(argv[1], "-pwc***");
    EXPECT_STREQ(argv[2], "*****");
    EXPECT_STREQ(argv[3], "-userx");
    EXPECT_STREQ(argv[4], "-ppwc***");
    EXPECT_STREQ(argv[0], "tool");
}

}  // namespace
