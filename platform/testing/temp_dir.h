// Temporary folders for tests: created unique, removed with everything below
// them when the owner goes, optionally serving as DAZ_ROOT meanwhile.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::testing {

class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "nvr-test")
        : TempDir(prefix, std::filesystem::temp_directory_path()) {}
    // Below `base` (e.g. a memory file system for tests that sync a lot).
    TempDir(const std::string& prefix, const std::filesystem::path& base) {
        std::string tmpl = (base / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        if (path_.empty()) return;
        std::error_code ec;
        // A test may have taken away write access to show a failure.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    bool ok() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    // The path of `name` in the folder, as text.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A fixture with a fresh temporary folder per test; with DazRoot set, the
// folder is also DAZ_ROOT for the test's duration.
template <bool DazRoot>
class TempDirFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok()) << "cannot create a temporary folder";
        if (DazRoot) ::setenv("DAZ_ROOT", tmp_.path().c_str(), 1);
    }
    void TearDown() override {
        if (DazRoot) ::unsetenv("DAZ_ROOT");
    }
    TempDir tmp_{"nvr-test"};
};

using TempDirTest = TempDirFixture<false>;
using TempDazRootTest = TempDirFixture<true>;

}  // namespace platform::testing
