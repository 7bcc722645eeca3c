// A temporary data folder for one test: DAZ_ROOT points into it while the
// fixture lives, and everything below it is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class TempRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nvr-fs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        ::setenv("DAZ_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("DAZ_ROOT");
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path root_;
};
