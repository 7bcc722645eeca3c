// A temporary data folder and registry for one test: DAZ_ROOT and
// HALVI_REGISTRY point into it while the test runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempRootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nvr-re-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        ::setenv("DAZ_ROOT", (root_ / "daz").c_str(), 1);
        ::setenv("HALVI_REGISTRY", (root_ / "registry").c_str(), 1);
        std::filesystem::create_directories(root_ / "daz");
    }
    void TearDown() override {
        ::unsetenv("DAZ_ROOT");
        ::unsetenv("HALVI_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream f(p);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::filesystem::path daz() const { return root_ / "daz"; }
    std::filesystem::path root_;
};
