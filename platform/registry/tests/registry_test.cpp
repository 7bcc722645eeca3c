// Registry keys and values: every type round trip, case-insensitive names with
// kept spelling, refused escapes, deletes, corrupt files and concurrent writers.
#include "platform/registry/registry.h"
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace reg = platform::registry;
using reg::Value;
using reg::ValueType;

namespace {

constexpr const char* kParams = "System\\CurrentControlSet\\Services\\CaptureDaemon\\Parameters";

// A file that cannot be opened gives an empty string rather than an error, so a failed find() on
// the result may also mean that the file was missing.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

// GoogleTest builds a new fixture object for each test, so keys made in one test are not seen by
// the next. The registry folder itself is not made here; the first create() in a test has to make
// it.
class RegistryTest : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared: base_ takes its path from tmp_, and
    // root_ takes its folder from base_. Reordering them would read a member before it is built.
    platform::testing::TempDir tmp_{"nvr-reg"};
    const std::filesystem::path base_ = tmp_.path();
    reg::Root root_{base_ / "registry", 0755, 0644};
};

TEST_F(RegistryTest, EveryTypeRoundTripsThroughTheFile) {
    std::string all_bytes;
    std::vector<uint8_t> binary;
    // Every byte value from 0 to 255 occurs once, so NUL, newline, quote and backslash all have to
    // survive the text file.
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<uint8_t>(i));
    // The order of this list matters, because the listing further down is compared with it element
    // by element. The entry with the empty name is a value like the others and is set and queried
    // the same way.
    const std::vector<std::pair<std::string, Value>> values = {
        {"NoticeTimeout", Value::dword(90)},
        {"Max32", Value::dword(UINT32_MAX)},
        {"Big", Value::qword(UINT64_MAX)},
        {"Plain", Value::sz("C:\\Pelorin-DAZ\\videofiles")},
        {"Tricky", Value::sz("line 1\nline 2\r\n\t\"quoted\" \\ back \x01\x7f end")},
        {"Empty", Value::sz("")},
        {"Unicode", Value::sz("\xe6\x97\xa5\xe6\x9c\xac \xc3\xa9")},
        {"Expand", Value::expand_sz("%ProgramData%\\Halvi")},
        {"Bytes", Value::binary(binary)},
        {"NoBytes", Value::binary({})},
        {"List", Value::multi_sz({"first", "", "with \"quote\" and\nnewline"})},
        {"EmptyList", Value::multi_sz({})},
        {"", Value::sz("the default value")},
        {"name with \"quotes\"\nand newline", Value::dword(1)},
    };
    {
        // This handle ends with the block, so the checks below read through a second handle that
        // was opened separately.
        reg::Key key;
        bool created = false;
        // A std::error_code converts to true when it holds an error, so ASSERT_FALSE means that
        // the call succeeded.
        ASSERT_FALSE(reg::Key::create(root_, kParams, key, &created));
        EXPECT_TRUE(created);
        for (const auto& [name, v] : values) ASSERT_FALSE(key.set(name, v)) << name;
    }
    reg::Key key;
    ASSERT_FALSE(reg::Key::open(root_, kParams, key));
    for (const auto& [name, v] : values) {
        Value got;
        ASSERT_FALSE(key.query(name, got)) << name;
        // Value's defaulted equality compares every field, so a number left in a string value, or
        // text left in a binary one, would fail here as well as a wrong type.
        EXPECT_EQ(got, v) << name;
    }
    std::vector<std::pair<std::string, Value>> listed;
    ASSERT_FALSE(key.enum_values(listed));
    EXPECT_EQ(listed, values);  // order of first setting

    // The file is readable text: one line per value, exact forms.
    const std::string text = slurp(key.folder() / ".values");
    // The newline at each end ties the match to a whole line: 90 would not be found inside 900,
    // nor the name inside a longer one.
    EXPECT_NE(text.find("\n\"NoticeTimeout\" REG_DWORD 90\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"Big\" REG_QWORD 18446744073709551615\n"), std::string::npos);
    // Newlines, tabs, quotes and backslashes inside the text are written as escapes, and other
    // control bytes as \x with two hex digits. This is what keeps a value with line breaks on a
    // single line.
    EXPECT_NE(
        text.find(
            "\n\"Tricky\" REG_SZ \"line 1\\nline 2\\r\\n\\t\\\"quoted\\\" \\\\ back \\x01\\x7f end\"\n"),
        std::string::npos);
    // An empty string in the list is still written as a pair of quotes; without it the list of
    // three would read back as two.
    EXPECT_NE(text.find("\n\"List\" REG_MULTI_SZ \"first\" \"\" \"with \\\"quote\\\" and\\nnewline\"\n"),
              std::string::npos);
    // With no bytes the line ends right after the type, with no trailing blank.
    EXPECT_NE(text.find("\n\"NoBytes\" REG_BINARY\n"), std::string::npos);
    // The file records the last path component in its original spelling, which the lower-case
    // folder name cannot give back.
    EXPECT_NE(text.find("key \"Parameters\"\n"), std::string::npos);
}

TEST_F(RegistryTest, TypeNumbersAreTheSystemOnes) {
    EXPECT_EQ(static_cast<uint32_t>(ValueType::Sz), 1u);
    EXPECT_EQ(static_cast<uint32_t>(ValueType::ExpandSz), 2u);
    EXPECT_EQ(static_cast<uint32_t>(ValueType::Binary), 3u);
    EXPECT_EQ(static_cast<uint32_t>(ValueType::Dword), 4u);
    EXPECT_EQ(static_cast<uint32_t>(ValueType::MultiSz), 7u);
    EXPECT_EQ(static_cast<uint32_t>(ValueType::Qword), 11u);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirSpelling) {
    reg::Key key;
    ASSERT_FALSE(reg::Key::create(root_, kParams, key));
    // Folder names are the components in lower case, which is how differently spelt paths reach
    // the same key on a case-sensitive file system.
    EXPECT_TRUE(std::filesystem::is_directory(root_.dir /
                                              "system/currentcontrolset/services/capturedaemon/parameters"));
    ASSERT_FALSE(key.set("PollCameraInterval", Value::dword(30)));
    // This replaces the value set just above: 30 becomes 45, and the list keeps one entry under
    // the first spelling.
    ASSERT_FALSE(key.set("POLLCAMERAINTERVAL", Value::dword(45)));

    reg::Key other;
    ASSERT_FALSE(
        reg::Key::open(root_, "SYSTEM\\currentcontrolset\\Services\\capturedaemon\\PARAMETERS", other));
    EXPECT_EQ(other.query_dword("pollcamerainterval"), 45u);
    std::vector<std::pair<std::string, Value>> listed;
    ASSERT_FALSE(other.enum_values(listed));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first, "PollCameraInterval");

    bool created = true;
    ASSERT_FALSE(
        reg::Key::create(root_, "system\\CURRENTCONTROLSET\\services\\OtherDaemon", other, &created));
    EXPECT_TRUE(created);
    // created still holds true from the call before, so the check that follows proves that
    // create() writes false for an existing key instead of leaving the flag alone.
    ASSERT_FALSE(
        reg::Key::create(root_, "System\\CurrentControlSet\\Services\\capturedaemon", other, &created));
    EXPECT_FALSE(created);
    reg::Key services;
    ASSERT_FALSE(reg::Key::open(root_, "System\\CurrentControlSet\\Services", services));
    std::vector<std::string> names;
    ASSERT_FALSE(services.enum_subkeys(names));
    // CaptureDaemon was made only as a missing parent of kParams, yet its spelling was kept too,
    // and the later create() in lower case did not rename it.
    EXPECT_EQ(names, (std::vector<std::string>{"CaptureDaemon", "OtherDaemon"}));
}

TEST_F(RegistryTest, OddButLegalKeyNamesStayDistinct) {
    reg::Key root_key, k;
    ASSERT_FALSE(reg::Key::create(root_, "", root_key));
    // The name .values is also that of the file holding a key's values, so a sub-key called that
    // needs a different folder name. %2evalues is what percent-encoding the dot would give, so a
    // literal percent sign must not lead to the same folder.
    for (const char* name : {".values", ".hidden", "100%", "%2evalues", "with blank", "a.b"}) {
        ASSERT_FALSE(root_key.create_subkey(name, k)) << name;
        ASSERT_FALSE(k.set("Which", Value::sz(name))) << name;
    }
    std::vector<std::string> names;
    ASSERT_FALSE(root_key.enum_subkeys(names));
    EXPECT_EQ(names.size(), 6u);
    for (const char* name : {".values", ".hidden", "100%", "%2evalues", "with blank", "a.b"}) {
        ASSERT_FALSE(root_key.open_subkey(name, k)) << name;
        // Each key stores its own name, so if two names shared a folder, the earlier one would
        // read back the later one's text.
        EXPECT_EQ(k.query_string("which"), name);
    }
}

TEST_F(RegistryTest, KeyPathsCannotEscapeTheRoot) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL: "a\\b\0c"s has five characters, while a plain literal
    // would end at b. The run of 256 letters is one byte over the limit, and 0xff never occurs in
    // UTF-8.
    const std::string bad[] = {
        ".."s,      "Software\\..\\..\\etc"s, "Software\\."s, "a/b"s, "..\\x"s, "/etc"s, "a\\b\0c"s,
        "a\\b\nc"s, std::string(256, 'k'),    "bad\xff"s,
    };
    reg::Key key;
    for (const auto& path : bad) {
        EXPECT_EQ(reg::Key::create(root_, path, key), std::errc::invalid_argument) << path;
        // No key exists yet at this point, so a path that was merely looked up would give
        // no_such_file_or_directory. Getting invalid_argument shows that the components are
        // checked first.
        EXPECT_EQ(reg::Key::open(root_, path, key), std::errc::invalid_argument) << path;
        EXPECT_EQ(reg::delete_key_tree(root_, path), std::errc::invalid_argument) << path;
    }
    ASSERT_FALSE(reg::Key::create(root_, "Software", key));
    reg::Key sub;
    // Taken literally, this path would climb from Software past the root and land in base_, which
    // is the folder listed below.
    EXPECT_EQ(key.create_subkey("..\\..\\escape", sub), std::errc::invalid_argument);
    // Nothing was made beside the root.
    std::vector<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(base_)) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"registry"});
}

TEST_F(RegistryTest, BadValuesAreRefused) {
    using namespace std::string_literals;
    reg::Key key;
    ASSERT_FALSE(reg::Key::create(root_, "Software", key));
    Value too_big = Value::dword(0);
    // 4294967296 is one more than a REG_DWORD can hold, but it fits the 64-bit number field, so
    // set() has to check the range itself.
    too_big.number = 1ull << 32;
    Value unknown;
    // 5 is not one of the enumerators. The cast is still well defined because the enum has a fixed
    // underlying type.
    unknown.type = static_cast<ValueType>(5);
    EXPECT_EQ(key.set("n", too_big), std::errc::invalid_argument);
    EXPECT_EQ(key.set("n", unknown), std::errc::invalid_argument);
    EXPECT_EQ(key.set("n", Value::sz("a\0b"s)), std::errc::invalid_argument);
    // 0xc3 starts a two-byte UTF-8 sequence that never continues. One bad element refuses the
    // whole list, including the good one before it.
    EXPECT_EQ(key.set("n", Value::multi_sz({"ok", "\xc3"})), std::errc::invalid_argument);
    EXPECT_EQ(key.set("a\0b"s, Value::dword(1)), std::errc::invalid_argument);
    Value v;
    // None of the refused calls left anything behind under this name.
    EXPECT_EQ(key.query("n", v), std::errc::no_such_file_or_directory);
}

TEST_F(RegistryTest, TypedQueriesIgnoreOtherTypes) {
    reg::Key key;
    ASSERT_FALSE(reg::Key::create(root_, kParams, key));
    ASSERT_FALSE(key.set("PollCameraInterval", Value::sz("30")));
    ASSERT_FALSE(key.set("Size", Value::qword(7)));
    EXPECT_EQ(key.query_dword("PollCameraInterval"), std::nullopt);
    // 7 would fit in 32 bits, but the stored type decides, so a REG_QWORD is not narrowed. In the
    // same way, the text "30" above is not parsed as a number.
    EXPECT_EQ(key.query_dword("Size"), std::nullopt);
    EXPECT_EQ(key.query_qword("Size"), 7u);
    EXPECT_EQ(key.query_dword("Missing"), std::nullopt);
    EXPECT_EQ(key.query_string("PollCameraInterval"), "30");
}

TEST_F(RegistryTest, DeleteValueAndKeyTree) {
    reg::Key key;
    ASSERT_FALSE(reg::Key::create(root_, kParams, key));
    ASSERT_FALSE(key.set("A", Value::dword(1)));
    ASSERT_FALSE(key.set("B", Value::dword(2)));
    ASSERT_FALSE(key.delete_value("a"));
    EXPECT_EQ(key.delete_value("a"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(key.query_dword("B"), 2u);

    EXPECT_EQ(reg::delete_key_tree(root_, ""), std::errc::invalid_argument);
    // Only CaptureDaemon is named, but its sub-key Parameters, which holds the values, goes with
    // it.
    ASSERT_FALSE(reg::delete_key_tree(root_, "system\\currentcontrolset\\services\\CAPTUREDAEMON"));
    reg::Key gone;
    EXPECT_EQ(reg::Key::open(root_, kParams, gone), std::errc::no_such_file_or_directory);
    EXPECT_EQ(reg::delete_key_tree(root_, "System\\CurrentControlSet\\Services\\CaptureDaemon"),
              std::errc::no_such_file_or_directory);
    // A handle to a deleted key fails cleanly.
    EXPECT_EQ(key.set("C", Value::dword(3)), std::errc::no_such_file_or_directory);
    Value v;
    // A deleted key gives the same error as a missing value, so the code alone does not tell a
    // caller which of the two is gone.
    EXPECT_EQ(key.query("B", v), std::errc::no_such_file_or_directory);
}

TEST_F(RegistryTest, CorruptFileIsReportedAndKept) {
    reg::Key key;
    ASSERT_FALSE(reg::Key::create(root_, "Software", key));
    ASSERT_FALSE(key.set("Good", Value::dword(1)));
    const auto file = key.folder() / ".values";
    { std::ofstream(file, std::ios::app) << "\"Broken\" REG_DWORD 99999999999\n"; }
    const std::string before = slurp(file);
    Value v;
    // The line for Good is well formed, yet the query fails: one number beyond 32 bits makes the
    // whole file unreadable, not just its own value.
    EXPECT_EQ(key.query("Good", v), std::errc::illegal_byte_sequence);
    // Writing is refused too, since a rewrite from a partly read file would lose the line that
    // could not be parsed.
    EXPECT_EQ(key.set("New", Value::dword(2)), std::errc::illegal_byte_sequence);
    EXPECT_EQ(slurp(file), before);
}

// Separate processes add values to the same key, and so to one values file. A writer that saved
// from an outdated copy would drop lines added by the others, and the final count would fall
// short.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    reg::Key key;
    ASSERT_FALSE(reg::Key::create(root_, "Software\\Shared", key));
    constexpr int kWriters = 4, kEach = 25;
    std::vector<pid_t> kids;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < kEach; ++i) {
                // The names run from w0_0 to w3_24 and never repeat, so no write replaces another.
                // The child leaves through _exit so that it does not run the fixture's destructors
                // or the test runner's exit code, which belong to the parent.
                if (key.set("w" + std::to_string(w) + "_" + std::to_string(i), Value::dword(i))) ::_exit(1);
            }
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int st = 0;
        // All children must have finished before the values are listed, or the count could be
        // taken too early.
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    std::vector<std::pair<std::string, Value>> listed;
    ASSERT_FALSE(key.enum_values(listed));
    // 4 writers with 25 values each make 100 entries.
    EXPECT_EQ(listed.size(), static_cast<size_t>(kWriters * kEach));
}

TEST_F(RegistryTest, RootsComeFromTheEnvironment) {
    ::setenv("HALVI_REGISTRY", (base_ / "m").c_str(), 1);
    ::setenv("HALVI_USER_REGISTRY", (base_ / "u").c_str(), 1);
    // The variable is used as the folder itself, with nothing appended, and is read when machine()
    // is called.
    EXPECT_EQ(reg::Root::machine().dir, base_ / "m");
    const auto user = reg::Root::user();
    EXPECT_EQ(user.dir, base_ / "u");
    reg::Key key;
    ASSERT_FALSE(reg::Key::create(user, "Software\\Halvi\\Viewer", key));
    ASSERT_FALSE(key.set("Password", Value::sz("secret")));
    struct stat st {};
    ASSERT_EQ(::stat((key.folder() / ".values").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. The mode comes from the Root that user()
    // returns, not from the fixture's root_, which would ask for 0644.
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // user settings are private

    ::unsetenv("HALVI_REGISTRY");
    ::unsetenv("HALVI_USER_REGISTRY");
    EXPECT_EQ(reg::Root::machine().dir, "/etc/halvi/registry");
    const char* home = std::getenv("HOME");
    // Without a HOME, or with an empty one, there is no expected folder to compare with, so the
    // check is left out.
    if (home && *home) {
        EXPECT_EQ(reg::Root::user().dir, std::filesystem::path(home) / ".config/halvi/registry");
    }
}
