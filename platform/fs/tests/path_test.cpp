// Conversions of Windows-style paths to real paths, and their refusals.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs/data_root.h"
#include "platform/fs/drive.h"
#include "temp_root.h"

namespace fs = platform::fs;

// Checks how Windows-style drive paths, data folder names and paths relative to the data folder
// become real paths, and which inputs are refused. The fixture points DAZ_ROOT at root_, from
// which the wanted paths are built; two tests then change the variable to reach the default and
// the relative case. The tables pair inputs with results, and each refusal must give
// invalid_argument.
class PathTest : public TempRoot {};

TEST_F(PathTest, DataRootFollowsEnvironmentAndDefaults) {
    EXPECT_EQ(fs::data_root(), root_);
    EXPECT_EQ(fs::data_dir(fs::DataDir::Conf), root_ / "conf");
    EXPECT_EQ(fs::data_dir(fs::DataDir::Logs), root_ / "logs");
    EXPECT_EQ(fs::data_dir(fs::DataDir::EventFiles), root_ / "eventfiles");
    EXPECT_EQ(fs::data_dir(fs::DataDir::Run), root_ / "run");
    ::setenv("DAZ_ROOT", "", 1);
    // An empty DAZ_ROOT counts as unset and gives the same default as the removed variable below.
    EXPECT_EQ(fs::data_root(), "/var/lib/halvi/pelorin/daz");
    ::unsetenv("DAZ_ROOT");
    EXPECT_EQ(fs::data_root(), "/var/lib/halvi/pelorin/daz");
}

TEST_F(PathTest, RelativeDataRootIsMadeAbsolute) {
    ::setenv("DAZ_ROOT", "some/where/../daz", 1);
    const auto r = fs::data_root();
    EXPECT_TRUE(r.is_absolute());
    // The ".." is resolved in the text alone: "where" need not exist for "some/where/../daz" to
    // become "some/daz".
    EXPECT_EQ(r, std::filesystem::current_path() / "some/daz");
}

TEST_F(PathTest, EnsureDataDirCreatesIt) {
    ASSERT_FALSE(fs::ensure_data_dir(fs::DataDir::Run));
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "run"));
    ASSERT_FALSE(fs::ensure_data_dir(fs::DataDir::Run));  // again: fine
}

TEST_F(PathTest, DrivePathTable) {
    const auto drives = root_ / "drives";
    // Between them the rows show that the drive letter becomes upper case, both slashes separate,
    // doubled or trailing separators and "." vanish, and a wildcard passes through unexpanded.
    struct Case {
        const char* in;
        std::filesystem::path want;
    } cases[] = {
        {"C:\\Pelorin-DAZ\\videofiles\\cam1.mp4", drives / "C/Pelorin-DAZ/videofiles/cam1.mp4"},
        {"c:\\a\\b", drives / "C/a/b"},
        {"D:/a/b/", drives / "D/a/b"},
        {"E:\\a\\\\b\\.\\c", drives / "E/a/b/c"},
        {"Z:", drives / "Z"},
        {"Z:\\", drives / "Z"},
        {"C:\\name with blanks\\x.y.z", drives / "C/name with blanks/x.y.z"},
        {"C:\\.hidden\\..x\\x..", drives / "C/.hidden/..x/x.."},
        {"C:\\videofiles\\*.mp4", drives / "C/videofiles/*.mp4"},
    };
    for (const auto& c : cases) {
        std::filesystem::path out;
        EXPECT_FALSE(fs::drive_path_to_real(c.in, out)) << c.in;
        EXPECT_EQ(out, c.want) << c.in;
    }
}

TEST_F(PathTest, DrivePathRefusals) {
    using namespace std::string_literals;
    // The s suffix keeps the length of each literal. As a plain C string the row with an embedded
    // NUL would end at "C:\a", which is a valid path.
    const std::string cases[] = {
        ""s,
        "C"s,
        "1:\\a"s,
        "CC:\\a"s,
        "C:a\\b"s,  // no letter, drive-relative
        "\\\\server\\share\\a"s,
        "/etc/passwd"s,  // UNC and Linux absolute
        "C:\\..\\x"s,
        "C:\\a\\..\\..\\x"s,
        "C:/a/.."s,  // parent
        "C:\\a\\...\\b"s,
        "C:\\a\\.. \\b"s,
        "C:\\a\\ \\b"s,  // Windows would strip to ".." or ""
        "C:\\a\0b"s,
        "C:\\a\nb"s,
        "C:\\a\\b:stream"s,
        "C:\\a\\D:\\b"s,
    };
    for (const auto& c : cases) {
        // The preset value shows that a refusal does not write to the output.
        std::filesystem::path out = "untouched";
        EXPECT_EQ(fs::drive_path_to_real(c, out), std::errc::invalid_argument) << c;
        EXPECT_EQ(out, "untouched") << c;
    }
}

TEST_F(PathTest, DataPathTable) {
    std::filesystem::path out;
    ASSERT_FALSE(fs::data_path("conf\\re.cfg", out));
    EXPECT_EQ(out, root_ / "conf/re.cfg");
    ASSERT_FALSE(fs::data_path("logs/capturedaemon_log_0.txt", out));
    EXPECT_EQ(out, root_ / "logs/capturedaemon_log_0.txt");
    // Only paths relative to the data folder are taken: a leading separator, a drive letter or a
    // ".." is refused, even where some of the path would stay inside.
    for (const char* bad :
         {"", "\\conf", "/etc/passwd", "C:\\conf", "..\\x", "conf\\..\\..\\x", "c:re.cfg"}) {
        EXPECT_EQ(fs::data_path(bad, out), std::errc::invalid_argument) << bad;
    }
}

TEST_F(PathTest, MakePathCreatesMissingFoldersOnly) {
    const auto file = root_ / "a/b/c/file.txt";
    // With true the last component is a file name, so only its parents are made; with false, as
    // below, the last component becomes a folder too.
    ASSERT_FALSE(fs::make_path(file, true));
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "a/b/c"));
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_FALSE(fs::make_path(root_ / "a/b/c/d", false));
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "a/b/c/d"));
    // A file in the way is an error, not silently accepted.
    { std::ofstream(root_ / "plain") << "x"; }
    // "plain" is a regular file, so no folder can be made beneath it.
    EXPECT_EQ(fs::make_path(root_ / "plain/sub", false), std::errc::not_a_directory);
}
