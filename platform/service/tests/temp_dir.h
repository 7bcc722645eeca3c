// A temporary folder removed with the fixture.
#pragma once

#include "platform/testing/temp_dir.h"

class TempDirTest : public platform::testing::TempDirTest {
  protected:
    static std::string slurp(const std::filesystem::path& p) { return platform::testing::read_text(p); }
    const std::filesystem::path dir_ = tmp_.path();
};
