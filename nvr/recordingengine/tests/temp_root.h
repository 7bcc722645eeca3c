// A temporary data folder and registry for one test: DAZ_ROOT and
// HALVI_REGISTRY point into it while the test runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/temp_dir.h"

class TempRootTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok()) << "cannot create a temporary folder";
        root_ = tmp_.path();
        ::setenv("DAZ_ROOT", (root_ / "daz").c_str(), 1);
        ::setenv("HALVI_REGISTRY", (root_ / "registry").c_str(), 1);
        std::filesystem::create_directories(root_ / "daz");
    }
    void TearDown() override {
        ::unsetenv("DAZ_ROOT");
        ::unsetenv("HALVI_REGISTRY");
    }
    static std::string slurp(const std::filesystem::path& p) { return platform::testing::read_text(p); }
    std::filesystem::path daz() const { return root_ / "daz"; }
    platform::testing::TempDir tmp_{"nvr-re"};
    std::filesystem::path root_;
};
