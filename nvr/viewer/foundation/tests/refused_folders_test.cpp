// Which save paths are refused: whole path components of the path as the
// system resolves it (symlinks and ".." followed), a missing tail as written.
#include "nvr/viewer/foundation/toolkit/refused_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;

TEST(RefusedFolders, SystemAndDataFoldersAreRefusedByWholeComponents) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const fs::path home = tmp.path() / "home" / "u";
    const fs::path viewer = tmp.path() / "viewer";
    const fs::path daz = tmp.path() / "daz";
    fs::create_directories(home);
    fs::create_directories(daz / "conf");
    fs::create_directory_symlink("/etc", tmp.path() / "etclink");
    fs::create_directory_symlink(daz, home / "dazlink");
    ScopedEnv viewerRoot("HALVI_VIEWER_ROOT", viewer.c_str());
    ScopedEnv dazRoot("DAZ_ROOT", daz.c_str());
    fs::path upToRoot;  // from home back to "/"
    for (const auto& part : home.relative_path()) {
        (void)part;
        upToRoot /= "..";
    }

    struct Case {
        const char* what;
        fs::path path;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"/usr", "/usr/a.jpg", true},
        {"below /usr", "/usr/share/pictures/a.jpg", true},
        {"/opt", "/opt/a.jpg", true},
        {"/bin", "/bin/a.jpg", true},
        {"/sbin", "/sbin/a.jpg", true},
        {"/lib", "/lib/a.jpg", true},
        {"/lib32", "/lib32/a.jpg", true},
        {"/lib64", "/lib64/a.jpg", true},
        {"/libx32", "/libx32/a.jpg", true},
        {"/etc", "/etc/a.jpg", true},
        {"/boot", "/boot/a.jpg", true},
        {"/proc", "/proc/a.jpg", true},
        {"/sys", "/sys/a.jpg", true},
        {"/dev", "/dev/a.jpg", true},
        {"a refused folder itself", "/etc", true},
        {"doubled slashes", "//etc//a.jpg", true},
        {"'..' from home up into /etc", home / upToRoot / "etc" / "a.jpg", true},
        {"a symlink into /etc", tmp.path() / "etclink" / "a.jpg", true},
        {"a missing folder, then '..' into a symlink to /etc",
         tmp.path() / "missing" / "deeper" / ".." / ".." / "etclink" / "a.jpg", true},
        {"the viewer's data folder", viewer / "a.jpg", true},
        {"the storage server's data folder", daz / "conf" / "a.jpg", true},
        {"a symlink into the storage server's data folder", home / "dazlink" / "a.jpg", true},
        {"a name that only begins like /usr", "/usrdata/a.jpg", false},
        {"a name that only begins like /etc", "/etcetera/a.jpg", false},
        {"the home folder", home / "a.jpg", false},
        {"a folder still to be made in the home folder", home / "new" / "a.jpg", false},
        {"'..' that stays in the home folder", home / "new" / ".." / "a.jpg", false},
    };
    const std::vector<fs::path> folders = SaveRefusedFolders();
    for (const Case& c : cases)
        EXPECT_EQ(IsInRefusedFolder(c.path, folders), c.refused) << c.what << ": " << c.path;
}
